/*
 * Turns the texts of the settings into checked values and the values back into text. SettingValues
 * collects the values of one source: set() checks and stores one, returning an empty string or the
 * fault, and applyTo() lays what was set over a ServiceSettings, so that a source applied later
 * wins. lines() shows the outcome, and addressText() and endpointText() give the form in which the
 * log names addresses.
 */
#include "settings.h"

#include "logtext.h"
#include "porttext.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// One row serves both directions; a SettingKey without a row has an empty name, and fromName()
// does not find it.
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
    {SettingKey::WebPort, "web-port"},
    {SettingKey::WebAddress, "web-address"},
    {SettingKey::WebHostNames, "web-host-names"},
};

// A host name as DNS has them: labels of letters, digits and hyphens, joined by dots.
bool isHostName(const QString &name)
{
    static const QRegularExpression label(
        QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    // Empty parts are kept here, so a..b and a name that ends with a dot fail on the empty label.
    // A label has at most 1 + 61 + 1 = 63 characters.
    const QStringList labels = name.split(QLatin1Char('.'));
    return name.size() <= 253 && std::all_of(labels.cbegin(), labels.cend(), [](const QString &l) {
               return label.match(l).hasMatch();
           });
}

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
    // arg() works on the literal, not on the quoted text before it, and replaces %1 alone: fe80::1
    // brings the advice fe80::1%eth0.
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
    // In the order of keyNames, which is kept by hand. The web address is the one in effect, so
    // without a setting of its own the chat's is shown.
    return {
        line(SettingKey::Address, addressText(address)),
        line(SettingKey::Port, QString::number(port)),
        line(SettingKey::MaxPerAddress, QString::number(maxPerAddress)),
        line(SettingKey::LogMessages,
             logMessages ? QStringLiteral("true") : QStringLiteral("false")),
        line(SettingKey::WebPort, webPort == 0 ? QStringLiteral("off") : QString::number(webPort)),
        line(SettingKey::WebAddress, addressText(webListenAddress())),
        line(SettingKey::WebHostNames, webHostNames.join(QStringLiteral(", ")))};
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
    // Stays empty when the text is right. A faulty address, port or web-address leaves its setting
    // unset, while the other settings keep what an earlier call stored.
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
        // toInt() also refuses what an int cannot hold, such as 3000000000.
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
    case SettingKey::WebPort:
        // off is taken even in a build without the web page, and a text that is no port is
        // reported as such before the build is.
        if (text == QLatin1String("off"))
            _webPort = 0;
        else if (const std::optional<quint16> port = portFromText(text); !port)
            fault = LogText::quoted(text) +
                    QStringLiteral(" is neither off nor a whole number from 1 to 65535");
        else if (!hasWebPage)
            fault = QStringLiteral("cannot be set: this build of chat-serverd has no web page "
                                   "(it was built without Qt's HTTP Server and WebSockets)");
        else
            _webPort = port;
        break;
    case SettingKey::WebAddress:
        _webAddress = listenAddress(text, &fault);
        break;
    case SettingKey::WebHostNames: {
        QStringList names;
        // "a,,b" is read as two names, and an empty text as an empty list, which counts as set and
        // so replaces an earlier source's names. A part of blanks is not skipped: trimmed to
        // nothing, it is no host name.
        for (const QString &name : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (!isHostName(name.trimmed())) {
                fault = LogText::quoted(name.trimmed()) +
                        QStringLiteral(" is no host name (letters, digits and hyphens between "
                                       "dots)");
                // Leaves the loop, not the switch; the test below then keeps a half-read list from
                // being stored.
                break;
            }
            names.append(name.trimmed().toLower());
        }
        if (fault.isEmpty())
            _webHostNames = names;
        break;
    }
    }
    return fault;
}

void SettingValues::applyTo(ServiceSettings &settings) const
{
    settings.address = _address.value_or(settings.address);
    settings.port = _port.value_or(settings.port);
    settings.maxPerAddress = _maxPerAddress.value_or(settings.maxPerAddress);
    settings.logMessages = _logMessages.value_or(settings.logMessages);
    settings.webPort = _webPort.value_or(settings.webPort);
    // webAddress is itself optional: where nothing sets it, it stays unset and the web page uses
    // the chat's address.
    if (_webAddress)
        settings.webAddress = _webAddress;
    settings.webHostNames = _webHostNames.value_or(settings.webHostNames);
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
