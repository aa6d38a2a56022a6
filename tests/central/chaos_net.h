#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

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
// connection to `upstreamAddress:upstreamPort`, holding every chunk for the delay set at the time,
// in both directions. Threads: SetDelay from any thread; the accept thread and two threads per
// connection carry the bytes; the destructor ends and joins them all.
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
    void accept();
    void carry(int from, int to);

    int listen_ = -1;
    int port_ = 0;
    QString upstreamAddress_;
    int upstreamPort_ = 0;
    // The delay each chunk waits, read by the carrying threads.
    std::atomic<int> delayMs_{0};
    // Set by the destructor; the accept thread polls it.
    std::atomic<bool> stop_{false};
    // Guards sockets_ and carriers_, added to by the accept thread, ended by the destructor.
    std::mutex mutex_;
    std::vector<int> sockets_;
    std::vector<std::thread> carriers_;
    std::thread acceptor_;
};
