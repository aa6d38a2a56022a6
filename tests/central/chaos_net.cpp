/*
 * Gives tests a network they can break and slow down. ChaosNet joins a network namespace to the
 * host by a veth pair and cuts the traffic with an nftables rule; Open() has to succeed before
 * Cut() has any effect, and the destructor removes what was built. DelayRelay is a TCP relay with
 * a thread of its own, which runs from the constructor to the destructor and holds each piece of
 * data for the set delay before passing it on.
 */
#include "chaos_net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include <QDir>
#include <QProcess>
#include <QTextStream>
#include <algorithm>
#include <deque>
#include <list>
#include <string>
#include <utility>
#include <vector>

namespace {

// The owner's process id follows this prefix; removeLeftovers() reads it back from the name.
const QString kPrefix = QStringLiteral("tarnwick-chaos-");
const QString kTable = QStringLiteral("tarnwick_chaos");

// The first element is the program and the rest are its arguments, passed without a shell, so they
// need no quoting. Error output is merged in so that a caller can report it.
bool runQuietly(const QStringList& command, QString* output = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(command.first(), command.mid(1));
    const bool ok = process.waitForFinished(30000) &&
                    process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (output != nullptr) {
        *output = QString::fromUtf8(process.readAll()).trimmed();
    }
    return ok;
}

// Namespaces named for a process of an earlier run that is gone (a run killed by its timeout).
void removeLeftovers() {
    // The ip tool keeps one file per named namespace in this directory.
    const QStringList names =
        QDir(QStringLiteral("/run/netns")).entryList({kPrefix + QLatin1Char('*')}, QDir::Files);
    for (const QString& name : names) {
        const pid_t owner = name.mid(kPrefix.size()).toInt();
        // Signal 0 delivers nothing and merely checks that the process exists. Just ESRCH proves
        // it gone; EPERM would mean it lives under another user. A name without a number gives 0,
        // which kill() would take as our own process group, hence the first test.
        if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH) {
            runQuietly(
                {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("delete"), name});
        }
    }
}

}  // namespace

ChaosNet::~ChaosNet() {
    close();
}

// Keeps the failed command and its output in reason_, so a caller can tell why the network is not
// available.
bool ChaosNet::run(const QStringList& command) {
    QString output;
    if (runQuietly(command, &output)) {
        return true;
    }
    reason_ = command.join(QLatin1Char(' ')) + QStringLiteral(": ") + output;
    return false;
}

bool ChaosNet::Open() {
    if (::geteuid() != 0) {
        reason_ = QStringLiteral("not root");
        return false;
    }
    removeLeftovers();
    const pid_t pid = ::getpid();
    name_ = kPrefix + QString::number(pid);
    // A /30 of 10.213.0.0/16 chosen by the process id, so two runs at once do not meet.
    const int block = (pid % 16384) * 4;
    const QString base = QStringLiteral("10.213.%1.").arg(block / 256);
    host_ = base + QString::number(block % 256 + 1);
    const QString station = base + QString::number(block % 256 + 2);
    network_ = base + QString::number(block % 256) + QStringLiteral("/30");
    // Linux allows 15 characters in an interface name, so the prefix is short to leave room for
    // the process id.
    const QString hostEnd = QStringLiteral("tch%1").arg(pid);
    const QString stationEnd = QStringLiteral("tcn%1").arg(pid);
    const QString ip = QStringLiteral("ip");
    if (!run({ip, QStringLiteral("netns"), QStringLiteral("add"), name_})) {
        return false;
    }
    // Set as soon as the namespace exists, so that close() deletes it even when a later step
    // fails.
    open_ = true;
    // Each step needs the ones before it, and the first failure ends the chain. The peer end is
    // created directly inside the namespace. The nft chain starts empty with policy accept, so the
    // link begins uncut.
    return run({ip, QStringLiteral("link"), QStringLiteral("add"), hostEnd, QStringLiteral("type"),
                QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), stationEnd,
                QStringLiteral("netns"), name_}) &&
           run({ip, QStringLiteral("addr"), QStringLiteral("add"), host_ + QStringLiteral("/30"),
                QStringLiteral("dev"), hostEnd}) &&
           run({ip, QStringLiteral("link"), QStringLiteral("set"), hostEnd,
                QStringLiteral("up")}) &&
           run({ip, QStringLiteral("-n"), name_, QStringLiteral("addr"), QStringLiteral("add"),
                station + QStringLiteral("/30"), QStringLiteral("dev"), stationEnd}) &&
           run({ip, QStringLiteral("-n"), name_, QStringLiteral("link"), QStringLiteral("set"),
                stationEnd, QStringLiteral("up")}) &&
           run({ip, QStringLiteral("-n"), name_, QStringLiteral("link"), QStringLiteral("set"),
                QStringLiteral("lo"), QStringLiteral("up")}) &&
           run({ip, QStringLiteral("netns"), QStringLiteral("exec"), name_, QStringLiteral("nft"),
                QStringLiteral("add table inet %1 { chain out { type filter hook output priority "
                               "0; policy accept; }; }")
                    .arg(kTable)});
}

// Cutting drops the station's packets to the host inside the namespace. Nothing is refused or
// reset, so both ends see silence, as with a pulled cable. Asking for the present state, or
// calling before Open(), does nothing and returns true.
bool ChaosNet::Cut(bool cut) {
    if (!open_ || cut == cut_) {
        return true;
    }
    // The cut is the one rule this class puts in the chain, so flushing the chain restores the
    // link.
    const QString rule =
        cut ? QStringLiteral("add rule inet %1 out ip daddr %2 drop").arg(kTable, host_)
            : QStringLiteral("flush chain inet %1 out").arg(kTable);
    if (!run({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), name_,
              QStringLiteral("nft"), rule})) {
        return false;
    }
    // Changed after nft succeeded, so a failed call can be repeated instead of being taken as
    // done.
    cut_ = cut;
    return true;
}

void ChaosNet::close() {
    if (!open_) {
        return;
    }
    // The table first, in case the namespace outlives us through a process still inside it.
    runQuietly({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), name_,
                QStringLiteral("nft"), QStringLiteral("delete table inet ") + kTable});
    // The veth pair goes with the namespace.
    runQuietly({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("delete"), name_});
    open_ = false;
}

// A failed setup returns early, before a port is stored and the thread is started.
DelayRelay::DelayRelay(const QString& listenAddress, const QString& upstreamAddress,
                       int upstreamPort)
    : upstreamAddress_(upstreamAddress), upstreamPort_(upstreamPort) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the kernel choose a free one; getsockname() reads it back below.
    address.sin_port = 0;
    if (listen_ < 0 ||
        ::inet_pton(AF_INET, listenAddress.toLatin1().constData(), &address.sin_addr) != 1 ||
        ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_, 64) != 0) {
        return;
    }
    socklen_t size = sizeof address;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // Started last, because carry() uses the listening socket and the upstream address from its
    // first round.
    thread_ = std::thread([this] { carry(); });
}

DelayRelay::~DelayRelay() {
    // The thread has to end before the listening socket is closed, since carry() still polls and
    // accepts on it.
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (listen_ >= 0) {
        ::close(listen_);
    }
}

void DelayRelay::SetDelay(std::chrono::milliseconds delay) {
    // Applies to data received from now on; what is already waiting keeps the time it was given.
    delayMs_ = int(delay.count());
}

namespace {

using Clock = std::chrono::steady_clock;

// One way of a connection: what arrived from `from` and waits for its time to go to `to`.
struct Way {
    int from = -1;
    int to = -1;
    // In order of arrival, each with the time it is due. Just the front is ever sent, so after the
    // delay is lowered a newer chunk still waits behind an older one and the byte stream keeps its
    // order.
    std::deque<std::pair<Clock::time_point, std::string>> waiting;
};

// A connection, both ways; it ends as a whole when either end closes or fails, as a broken
// cable would.
struct Link {
    int client = -1;
    int server = -1;
    Way ways[2];
    bool done = false;
};

}  // namespace

// One round waits for input or the next due chunk, accepts at most one client, reads from each
// link, sends what is due and drops finished links. The links belong to this thread alone, so they
// need no lock.
void DelayRelay::carry() {
    std::list<Link> links;
    char buffer[16384];
    while (!stop_) {
        std::vector<pollfd> watched{{listen_, POLLIN, 0}};
        // The upper limit of a wait, so that stop_ is noticed soon even when nothing arrives.
        auto wait = std::chrono::milliseconds(50);
        const Clock::time_point now = Clock::now();
        for (Link& link : links) {
            for (Way& way : link.ways) {
                watched.push_back({way.from, POLLIN, 0});
                if (!way.waiting.empty()) {
                    const auto due = std::chrono::duration_cast<std::chrono::milliseconds>(
                        way.waiting.front().first - now);
                    // Shortens the wait to the earliest due chunk: due in 20 ms gives 20, due in
                    // 200 ms stays at 50, and one overdue by 3 ms gives 0.
                    wait = std::clamp(due, std::chrono::milliseconds(0), wait);
                }
            }
        }
        ::poll(watched.data(), watched.size(), int(wait.count()));
        if ((watched[0].revents & POLLIN) != 0) {
            const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            const int server = client < 0 ? -1 : ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(uint16_t(upstreamPort_));
            ::inet_pton(AF_INET, upstreamAddress_.toLatin1().constData(), &address.sin_addr);
            // When the upstream cannot be reached, the client is closed at once and sees its
            // connection end.
            if (server >= 0 &&
                ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                Link& link = links.emplace_back();
                link.client = client;
                link.server = server;
                link.ways[0].from = client;
                link.ways[0].to = server;
                link.ways[1].from = server;
                link.ways[1].to = client;
            } else {
                if (client >= 0) {
                    ::close(client);
                }
                if (server >= 0) {
                    ::close(server);
                }
            }
        }
        // Readers were listed link by link, two ways each, after the listening socket; a link
        // accepted just now is last and was not polled yet.
        size_t index = 1;
        for (Link& link : links) {
            for (Way& way : link.ways) {
                // With one old link, watched holds 3 entries; the old link uses 1 and 2, and a new
                // link would start at 3, past the end.
                if (index >= watched.size()) {
                    break;
                }
                const short events = watched[index++].revents;
                // Hang-ups and errors also go on to recv(), whose result tells whether data is
                // left or the connection is over.
                if ((events & (POLLIN | POLLHUP | POLLERR)) == 0) {
                    continue;
                }
                // The accepted and connected sockets are blocking ones, so MSG_DONTWAIT keeps one
                // idle peer from holding up all the links.
                const ssize_t n = ::recv(way.from, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) {
                    way.waiting.emplace_back(Clock::now() + std::chrono::milliseconds(delayMs_),
                                             std::string(buffer, size_t(n)));
                } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                    // Whatever still waits in either direction is discarded with the link.
                    link.done = true;
                }
            }
        }
        const Clock::time_point sendTime = Clock::now();
        for (Link& link : links) {
            for (Way& way : link.ways) {
                while (!link.done && !way.waiting.empty() &&
                       way.waiting.front().first <= sendTime) {
                    std::string& chunk = way.waiting.front().second;
                    const ssize_t w =
                        ::send(way.to, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                    if (w < 0) {
                        // A full send buffer is no failure: the chunk stays at the front for the
                        // next round.
                        link.done = errno != EAGAIN && errno != EWOULDBLOCK;
                        break;
                    }
                    // After a partial send the rest keeps its place and its due time, so the loop
                    // goes on with it.
                    chunk.erase(0, size_t(w));
                    if (chunk.empty()) {
                        way.waiting.pop_front();
                    }
                }
            }
        }
        // Removal waits until the reads are over, because they match links to poll results by
        // position. Both sockets are closed here, once, as the link leaves the list.
        links.remove_if([](const Link& link) {
            if (link.done) {
                ::close(link.client);
                ::close(link.server);
            }
            return link.done;
        });
    }
    // Reached after stop_ is set: connections still open are closed without delivering what waits.
    for (const Link& link : links) {
        ::close(link.client);
        ::close(link.server);
    }
}
