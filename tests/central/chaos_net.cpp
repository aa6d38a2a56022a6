#include "chaos_net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QTextStream>

namespace {

const QString kPrefix = QStringLiteral("tarnwick-chaos-");
const QString kTable = QStringLiteral("tarnwick_chaos");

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
    const QStringList names =
        QDir(QStringLiteral("/run/netns")).entryList({kPrefix + QLatin1Char('*')}, QDir::Files);
    for (const QString& name : names) {
        const pid_t owner = name.mid(kPrefix.size()).toInt();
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
    const QString hostEnd = QStringLiteral("tch%1").arg(pid);
    const QString stationEnd = QStringLiteral("tcn%1").arg(pid);
    const QString ip = QStringLiteral("ip");
    if (!run({ip, QStringLiteral("netns"), QStringLiteral("add"), name_})) {
        return false;
    }
    open_ = true;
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

bool ChaosNet::Cut(bool cut) {
    if (!open_ || cut == cut_) {
        return true;
    }
    const QString rule =
        cut ? QStringLiteral("add rule inet %1 out ip daddr %2 drop").arg(kTable, host_)
            : QStringLiteral("flush chain inet %1 out").arg(kTable);
    if (!run({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), name_,
              QStringLiteral("nft"), rule})) {
        return false;
    }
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

DelayRelay::DelayRelay(const QString& listenAddress, const QString& upstreamAddress,
                       int upstreamPort)
    : upstreamAddress_(upstreamAddress), upstreamPort_(upstreamPort) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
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
    acceptor_ = std::thread([this] { accept(); });
}

DelayRelay::~DelayRelay() {
    stop_ = true;
    if (acceptor_.joinable()) {
        acceptor_.join();
    }
    std::vector<std::thread> carriers;
    {
        std::lock_guard lock(mutex_);
        // Wakes every carrier from its read; the descriptors stay ours until they are joined.
        for (const int s : sockets_) {
            ::shutdown(s, SHUT_RDWR);
        }
        carriers.swap(carriers_);
    }
    for (std::thread& t : carriers) {
        t.join();
    }
    for (const int s : sockets_) {
        ::close(s);
    }
    if (listen_ >= 0) {
        ::close(listen_);
    }
}

void DelayRelay::SetDelay(std::chrono::milliseconds delay) {
    delayMs_ = int(delay.count());
}

void DelayRelay::accept() {
    while (!stop_) {
        pollfd waiting{listen_, POLLIN, 0};
        // Wakes now and then to see stop_.
        if (::poll(&waiting, 1, 100) <= 0) {
            continue;
        }
        const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(upstreamPort_));
        ::inet_pton(AF_INET, upstreamAddress_.toLatin1().constData(), &address.sin_addr);
        if (server < 0 ||
            ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(client);
            if (server >= 0) {
                ::close(server);
            }
            continue;
        }
        std::lock_guard lock(mutex_);
        sockets_.push_back(client);
        sockets_.push_back(server);
        carriers_.emplace_back([this, client, server] { carry(client, server); });
        carriers_.emplace_back([this, client, server] { carry(server, client); });
    }
}

void DelayRelay::carry(int from, int to) {
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        const int delay = delayMs_;
        if (delay > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        }
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = ::send(to, buffer + done, size_t(n - done), MSG_NOSIGNAL);
            if (w <= 0) {
                break;
            }
            done += w;
        }
        if (done < n) {
            break;
        }
    }
    // One way ended: the connection ends both ways, as a broken cable would.
    ::shutdown(from, SHUT_RDWR);
    ::shutdown(to, SHUT_RDWR);
}
