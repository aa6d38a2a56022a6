#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <thread>

// A network namespace of the test's own for one station: a veth pair on a private /30, the host's
// end at hostAddress(), the station's end inside; and a table of the test's own in the namespace's
// nftables that drops the station's packets to the host while cut. Everything goes when the
// object does, and a namespace that an earlier run left behind (its process gone) goes at Open.
class ChaosNet {
  public:
    ChaosNet() = default;
    ~ChaosNet();
    ChaosNet(const ChaosNet&) = delete;
    ChaosNet& operator=(const ChaosNet&) = delete;

    // False, with reason(), where namespaces cannot be made (not root, no ip, no kernel support).
    bool Open();
    QString reason() const { return reason_; }
    QString name() const { return name_; }
    QString hostAddress() const { return host_; }
    QString network() const { return network_; }

    // The station's packets to the host are dropped, or carried again.
    bool Cut(bool cut);

  private:
    bool run(const QStringList& command);
    void close();

    QString name_;
    QString host_;
    QString network_;
    QString reason_;
    bool open_ = false;
    bool cut_ = false;
};

// A TCP relay in user space: accepts on `listenAddress` (any free port) and carries each
// connection to `upstreamAddress:upstreamPort`, holding every chunk for the delay set when it
// arrived, in both directions. One thread of its own carries every connection, started with the
// relay: the thread sanitizer refuses a thread started after a process with threads forked, and
// the test starts its stations after the relay. SetDelay from any thread.
class DelayRelay {
  public:
    DelayRelay(const QString& listenAddress, const QString& upstreamAddress, int upstreamPort);
    ~DelayRelay();
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    // 0 when it could not listen.
    int port() const { return port_; }
    void SetDelay(std::chrono::milliseconds delay);

  private:
    void carry();

    int listen_ = -1;
    int port_ = 0;
    QString upstreamAddress_;
    int upstreamPort_ = 0;
    // The delay a chunk arriving now waits, read by the relay's thread.
    std::atomic<int> delayMs_{0};
    // Set by the destructor; the relay's thread looks at it at least every 50 ms.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
