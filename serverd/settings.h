#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <optional>

// What chat-serverd runs with. Each setting has a key, under which the configuration file sets
// it, and an option of the same name on the command line.
struct ServiceSettings
{
    QHostAddress address{QHostAddress::LocalHost};
    quint16 port = 1234;
    int maxPerAddress = 0; // connections one peer address may hold at once; 0: no limit
    bool logMessages = false;
    quint16 webPort = 0;                    // of the chat's web page; 0: none is served
    std::optional<QHostAddress> webAddress; // the web page's; none: the chat's address
    QStringList webHostNames;               // names of the web page's besides the computer's own

    // Where the web page is served: at webAddress, else at the chat's address.
    QHostAddress webListenAddress() const { return webAddress.value_or(address); }
    // The settings as lines of the configuration file, "key = value".
    QStringList lines() const;
};

// Whether this build has the chat's web page (Qt's HTTP Server and WebSockets).
#ifdef CHAT_WEB
constexpr bool hasWebPage = true;
#else
constexpr bool hasWebPage = false;
#endif

enum class SettingKey
{
    Address,
    Port,
    MaxPerAddress,
    LogMessages,
    WebPort,
    WebAddress,
    WebHostNames,
};

namespace Setting {

// The key's name: address, port, max-per-address, log-messages, web-port, web-address,
// web-host-names.
QString name(SettingKey key);
std::optional<SettingKey> fromName(const QString &name);
// Every key's name, "address, port, ...", for a message.
QString names();

} // namespace Setting

// The settings that one source gives, the configuration file or the command line: each key
// given or not.
class SettingValues
{
public:
    // Takes the value of key from its text. Returns what is wrong with the text, "\"0\" is no
    // whole number from 1 to 65535" for example, or an empty string when nothing is.
    QString set(SettingKey key, const QString &text);
    // Overwrites the settings that this source gives.
    void applyTo(ServiceSettings &settings) const;

private:
    std::optional<QHostAddress> _address;
    std::optional<quint16> _port;
    std::optional<int> _maxPerAddress;
    std::optional<bool> _logMessages;
    std::optional<quint16> _webPort;
    std::optional<QHostAddress> _webAddress;
    std::optional<QStringList> _webHostNames;
};

// An address as the settings give it: :: for every IPv4 and IPv6 address, which Qt words as
// 0.0.0.0, the IPv4 one.
QString addressText(const QHostAddress &address);
// Address and port as the log and the messages write them: 127.0.0.1:1234, [::1]:1234.
QString endpointText(const QHostAddress &address, quint16 port);
