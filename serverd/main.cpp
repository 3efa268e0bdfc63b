// chat-serverd: the chat server without a window, as a service of the local network. It listens
// on the address and port of its configuration file and options, logs what happens on standard
// output, reads its configuration again on SIGHUP, and stops on SIGTERM or SIGINT.

#include "configfile.h"
#include "manyconnections.h"
#include "service.h"
#include "servicelog.h"
#include "servicesignals.h"
#include "settings.h"
#include "settingsources.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstdio>
#include <optional>

namespace {

// The exit status when the chat or the web page cannot be listened on; badUsage is for a wrong
// command line or configuration, also under --check-config.
constexpr int listenFailed = 1;
constexpr int badUsage = 2;

// The lines on standard error that say what is wrong, each after the program's name; status.
int fail(int status, const QStringList &faults)
{
    LogStream errors(stderr);
    for (const QString &fault : faults)
        errors.write(Priority::Error, QStringLiteral("chat-serverd: ") + fault);
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    prepareForManyConnections(); // before the application object, which picks the event loop
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("chat-serverd"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CHAT_VERSION));
    // A signal that arrives before exec() waits in the pipe until the event loop reads it.
    // Declared before service, this object is destroyed after it, so the default handling of the
    // signals returns once the service is gone.
    const ServiceSignals signals_; // first: a SIGHUP while the file is read must not end it

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The chat server of the local network, without a window: it logs each "
                       "connection and the users' comings and goings on standard output. Its "
                       "settings "
                       "come from its configuration file, %1 unless --config names another; "
                       "these options win over the file.")
            .arg(ConfigFile::defaultPath()));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption addressOption(
        {QStringLiteral("a"), QStringLiteral("address")},
        QStringLiteral("The numeric IPv4 or IPv6 address to listen on: one of this computer's, "
                       "0.0.0.0 for all its IPv4 addresses, or :: for all its IPv4 and IPv6 "
                       "addresses (default: 127.0.0.1)."),
        QStringLiteral("address"));
    const QCommandLineOption portOption({QStringLiteral("p"), QStringLiteral("port")},
                                        QStringLiteral("The port to listen on, 1 to 65535 "
                                                       "(default: 1234)."),
                                        QStringLiteral("port"));
    const QCommandLineOption maxPerAddressOption(
        QStringLiteral("max-per-address"),
        QStringLiteral("The most connections that one peer address may hold at once; 0 for no "
                       "limit (the default)."),
        QStringLiteral("count"));
    const QCommandLineOption logMessagesOption(
        QStringLiteral("log-messages"),
        QStringLiteral("Log the chat messages with their texts; without it, they are not logged."));
    const QCommandLineOption webPortOption(
        QStringLiteral("web-port"),
        QStringLiteral("Serve the chat's web page on this port too, 1 to 65535, through which "
                       "browsers join the chat; off for none (the default)."),
        QStringLiteral("port"));
    const QCommandLineOption webAddressOption(
        QStringLiteral("web-address"),
        QStringLiteral("The address of the web page, as --address (default: the chat's)."),
        QStringLiteral("address"));
    const QCommandLineOption webHostNamesOption(
        QStringLiteral("web-host-names"),
        QStringLiteral("Names besides this computer's own and its addresses under which the web "
                       "page is opened, separated by commas (default: none)."),
        QStringLiteral("names"));
    const QCommandLineOption configOption(
        {QStringLiteral("c"), QStringLiteral("config")},
        QStringLiteral("The configuration file to read, which must then be there."),
        QStringLiteral("file"));
    const QCommandLineOption checkOption(
        QStringLiteral("check-config"),
        QStringLiteral("Check the configuration file and the options, show the settings that "
                       "they give, and exit: 0 when they are right, 2 otherwise."));
    parser.addOptions({addressOption, portOption, maxPerAddressOption, logMessagesOption,
                       webPortOption, webAddressOption, webHostNamesOption, configOption,
                       checkOption});
    // parse(), not process(): process() would end the program itself with its own message and
    // status 1, while fail() keeps the common form of the lines and status 2. In return, --help
    // and --version have to be answered by hand below.
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(badUsage, {parser.errorText()});
    if (parser.optionNames().contains(QStringLiteral("help-all")))
        parser.process(QCoreApplication::arguments()); // shows the help with Qt's options; exits
    // Help and version come before the checks of arguments and settings, so that they answer even
    // beside a wrong value such as --port 0; an option that the parser does not know has already
    // ended the program.
    if (parser.isSet(help))
        parser.showHelp(); // and exits
    if (parser.isSet(version))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty())
        return fail(badUsage, {QStringLiteral("unexpected argument \"%1\"")
                                   .arg(parser.positionalArguments().constFirst())});

    QStringList faults;
    SettingValues commandLine;
    // The pairs refer to the options above rather than copying them, so the options must live as
    // long as the table. An option here needs the same long name as its key, because the fault
    // below is put together from Setting::name(key).
    const std::pair<const QCommandLineOption &, SettingKey> valueOptions[] = {
        {addressOption, SettingKey::Address},
        {portOption, SettingKey::Port},
        {maxPerAddressOption, SettingKey::MaxPerAddress},
        {webPortOption, SettingKey::WebPort},
        {webAddressOption, SettingKey::WebAddress},
        {webHostNamesOption, SettingKey::WebHostNames},
    };
    for (const auto &[option, key] : valueOptions) {
        // An option not given leaves its key unset in commandLine, so that the file or the
        // defaults can still supply it; setting a default here would override the file.
        if (!parser.isSet(option))
            continue;
        const QString fault = commandLine.set(key, parser.value(option));
        if (!fault.isEmpty())
            faults.append(QStringLiteral("--") + Setting::name(key) + QLatin1Char(' ') + fault);
    }
    // A flag without a value: it can turn the logging of messages on, but the command line has no
    // way to turn it off.
    if (parser.isSet(logMessagesOption))
        commandLine.set(SettingKey::LogMessages, QStringLiteral("true"));
    const bool configNamed = parser.isSet(configOption);
    const SettingSources sources(configNamed ? parser.value(configOption)
                                             : ConfigFile::defaultPath(),
                                 configNamed, commandLine);
    // Read even when the command line already has faults, so that one run shows those of both.
    QStringList fileFaults;
    bool fileRead = false;
    // settings is dereferenced below with no test of its own: read() has to report at least one
    // fault whenever it returns nothing.
    const std::optional<ServiceSettings> settings = sources.read(&fileFaults, &fileRead);
    faults += fileFaults;
    if (!faults.isEmpty())
        return fail(badUsage, faults);

    if (parser.isSet(checkOption)) {
        // The settings are shown as they would take effect, defaults included. Nothing is listened
        // on, so status 0 does not tell whether the port is free.
        std::printf("# %s\n",
                    qUtf8Printable((fileRead ? QStringLiteral("From %1 and the command line:")
                                             : QStringLiteral("No file at %1; from the defaults "
                                                              "and the command line:"))
                                       .arg(sources.file())));
        for (const QString &line : settings->lines())
            std::printf("%s\n", qUtf8Printable(line));
        return 0;
    }

    // Qt's HTTP Server warns of each WebSocket handshake that the web page's server refuses; the
    // log has a line of its own for each (QT_LOGGING_RULES still wins).
    QLoggingCategory::setFilterRules(QStringLiteral("qt.httpserver.warning=false"));
    Service service(sources);
    QString failure;
    // A failure is told twice: start() writes the log's line to standard output, fail() the one
    // for standard error. Where the web page alone fails, the chat already listens; leaving main
    // destroys service, which closes it.
    if (!service.start(*settings, fileRead, &failure))
        return fail(listenFailed, {failure});
    QObject::connect(&signals_, &ServiceSignals::reloadRequested, &service, &Service::reload);
    // stop() runs first, so that the stop lines are logged and the connections ended before quit()
    // leaves the loop with status 0. After a second stop signal, or a SIGHUP read after the first,
    // the service finds its server gone and does nothing more.
    QObject::connect(&signals_, &ServiceSignals::stopRequested, &app, [&service] {
        service.stop();
        QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}
