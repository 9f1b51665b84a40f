#include "adb/mdns/mdns_browser.h"

#include "core/async/wait_queue.h"

#include <QPointer>

namespace vexmira::adb {

namespace {
constexpr int MaxQueryIntervalMs = 60000;
}

MdnsBrowser::MdnsBrowser(QString serviceType, QObject *parent)
    : QObject(parent), _type(std::move(serviceType)), _fullType(_type.toUtf8() + ".local"),
      _socket(MdnsSocket::Mode::Querier)
{
    connect(&_socket, &MdnsSocket::received, this,
            [this](const MdnsMessage &m, const QHostAddress &sender, quint16) { take(m, sender); });
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, &MdnsBrowser::query);
    query();
}

QList<MdnsService> MdnsBrowser::services() const
{
    return _services;
}

std::optional<MdnsService> MdnsBrowser::find(const QString &instance) const
{
    for (const MdnsService &s : _services) {
        if (s.instance == instance)
            return s;
    }
    return std::nullopt;
}

void MdnsBrowser::refresh()
{
    _intervalMs = 1000;
    query();
}

void MdnsBrowser::query()
{
    MdnsMessage m;
    m.questions.append({_fullType, MdnsRecord::Ptr});
    _socket.sendToGroup(m);
    _timer.start(_intervalMs);
    _intervalMs = std::min(_intervalMs * 2, MaxQueryIntervalMs);
}

void MdnsBrowser::take(const MdnsMessage &message, const QHostAddress &sender)
{
    if (!message.response)
        return;
    const QByteArray suffix = "." + _fullType;
    bool touched = false;
    for (const MdnsRecord &r : message.records) {
        if (r.type == MdnsRecord::Ptr && r.name.compare(_fullType, Qt::CaseInsensitive) == 0
            && r.target.endsWith(suffix)) {
            if (r.ttl == 0)
                _instances.remove(r.target);
            else
                _instances[r.target].sender = sender;
            touched = true;
        } else if (r.type == MdnsRecord::Srv && r.name.endsWith(suffix)) {
            Pending &p = _instances[r.name];
            p.port = r.port;
            p.host = r.target;
            p.sender = sender;
            if (r.ttl == 0)
                _instances.remove(r.name);
            touched = true;
        } else if (r.type == MdnsRecord::A && !r.address.isNull()) {
            _hosts.insert(r.name, r.address);
            touched = true;
        }
    }
    if (!touched)
        return;
    QList<MdnsService> services;
    for (auto it = _instances.cbegin(); it != _instances.cend(); ++it) {
        if (it->port == 0)
            continue;
        MdnsService s;
        s.instance = QString::fromUtf8(it.key().left(it.key().size() - suffix.size()));
        s.type = _type;
        s.port = it->port;
        s.address = _hosts.value(it->host, it->sender);
        services.append(s);
    }
    std::sort(services.begin(), services.end(),
              [](const MdnsService &a, const MdnsService &b) { return a.instance < b.instance; });
    if (services != _services) {
        _services = services;
        Q_EMIT servicesChanged();
    }
}

QCoro::Task<std::optional<MdnsService>> MdnsBrowser::resolve(QString serviceType, QString instance, int timeoutMs)
{
    MdnsBrowser browser(serviceType);
    async::WaitQueue changed;
    QTimer deadline;
    deadline.setSingleShot(true);
    // Woken from the event loop, not inside the socket's signal: the browser ends with this
    // coroutine, which must not take its socket away in the middle of its own signal.
    connect(&browser, &MdnsBrowser::servicesChanged, &browser, [&changed] { changed.wakeAll(); },
            Qt::QueuedConnection);
    connect(&deadline, &QTimer::timeout, &browser, [&changed] { changed.wakeAll(); }, Qt::QueuedConnection);
    deadline.start(timeoutMs);
    for (;;) {
        if (auto found = browser.find(instance))
            co_return found;
        if (!deadline.isActive())
            co_return std::nullopt;
        co_await changed.wait();
    }
}

} // namespace vexmira::adb
