#include "settings.h"

#include "logtext.h"
#include "porttext.h"

namespace {

struct KeyName
{
    SettingKey key;
    const char *name;
};

// In the order in which the configuration file and the manual page list them.
constexpr KeyName keyNames[] = {
    {SettingKey::Address, "address"},
    {SettingKey::Port, "port"},
    {SettingKey::MaxPerAddress, "max-per-address"},
    {SettingKey::LogMessages, "log-messages"},
};

// The address to listen on that text names, or what is wrong with it.
std::optional<QHostAddress> listenAddress(const QString &text, QString *fault)
{
    QHostAddress address;
    if (!address.setAddress(text)) {
        *fault =
            LogText::quoted(text) + QStringLiteral(" is no numeric IPv4 or IPv6 address (host and "
                                                   "interface names are not looked up)");
        return std::nullopt;
    }
    if (address == QHostAddress(QHostAddress::AnyIPv6))
        return QHostAddress(QHostAddress::Any); // IPv4 and IPv6 alike, not IPv6 alone
    bool isMapped = false;
    const quint32 ipv4 = address.toIPv4Address(&isMapped);
    if (isMapped && address.protocol() == QAbstractSocket::IPv6Protocol) {
        *fault = LogText::quoted(text) +
                 QStringLiteral(" is an IPv4 address in IPv6 form, which cannot be "
                                "listened on: give it as %1")
                     .arg(QHostAddress(ipv4).toString());
        return std::nullopt;
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol && address.isLinkLocal() &&
        address.scopeId().isEmpty()) {
        *fault = LogText::quoted(text) +
                 QStringLiteral(" is a link-local IPv6 address without its network "
                                "interface: give it as %1%eth0, with the "
                                "interface's name")
                     .arg(address.toString());
        return std::nullopt;
    }
    return address;
}

} // namespace

QStringList ServiceSettings::lines() const
{
    const auto line = [](SettingKey key, const QString &value) {
        return Setting::name(key) + QStringLiteral(" = ") + value;
    };
    return {line(SettingKey::Address, addressText(address)),
            line(SettingKey::Port, QString::number(port)),
            line(SettingKey::MaxPerAddress, QString::number(maxPerAddress)),
            line(SettingKey::LogMessages,
                 logMessages ? QStringLiteral("true") : QStringLiteral("false"))};
}

namespace Setting {

QString name(SettingKey key)
{
    for (const KeyName &known : keyNames) {
        if (known.key == key)
            return QLatin1String(known.name);
    }
    return QString();
}

std::optional<SettingKey> fromName(const QString &name)
{
    for (const KeyName &known : keyNames) {
        if (name == QLatin1String(known.name))
            return known.key;
    }
    return std::nullopt;
}

QString names()
{
    QStringList all;
    for (const KeyName &known : keyNames)
        all.append(QLatin1String(known.name));
    return all.join(QStringLiteral(", "));
}

} // namespace Setting

QString SettingValues::set(SettingKey key, const QString &text)
{
    QString fault;
    switch (key) {
    case SettingKey::Address:
        _address = listenAddress(text, &fault);
        break;
    case SettingKey::Port:
        _port = portFromText(text);
        if (!_port)
            fault = LogText::quoted(text) + QStringLiteral(" is no whole number from 1 to 65535");
        break;
    case SettingKey::MaxPerAddress: {
        bool isNumber = false;
        const int most = text.trimmed().toInt(&isNumber);
        if (isNumber && most >= 0)
            _maxPerAddress = most;
        else
            fault = LogText::quoted(text) +
                    QStringLiteral(" is no whole number of 0 (no limit) or more");
        break;
    }
    case SettingKey::LogMessages:
        if (text == QLatin1String("true") || text == QLatin1String("false"))
            _logMessages = text == QLatin1String("true");
        else
            fault = LogText::quoted(text) + QStringLiteral(" is neither true nor false");
        break;
    }
    return fault;
}

void SettingValues::applyTo(ServiceSettings &settings) const
{
    settings.address = _address.value_or(settings.address);
    settings.port = _port.value_or(settings.port);
    settings.maxPerAddress = _maxPerAddress.value_or(settings.maxPerAddress);
    settings.logMessages = _logMessages.value_or(settings.logMessages);
}

QString addressText(const QHostAddress &address)
{
    return address.protocol() == QAbstractSocket::AnyIPProtocol ? QStringLiteral("::")
                                                                : address.toString();
}

QString endpointText(const QHostAddress &address, quint16 port)
{
    const QString host = addressText(address);
    return (host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host) +
           QLatin1Char(':') + QString::number(port);
}
