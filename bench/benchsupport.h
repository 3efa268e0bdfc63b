#pragma once

#include <QString>
#include <QtGlobal>

#include <cstdio>

// The smallest sizes, for the smoke tests that see each benchmark run: CHAT_BENCH_SMOKE=1.
inline bool smokeRun()
{
    return qEnvironmentVariableIntValue("CHAT_BENCH_SMOKE") != 0;
}

// The benchmark's size, or the smoke run's.
inline int sized(int benchmark, int smoke)
{
    return smokeRun() ? smoke : benchmark;
}

// Where the debug lines of the windows and the server's core in a benchmark go while it lives:
// to a file, as a server's standard error would, not into the benchmark's log.
class DebugLinesToFile
{
public:
    explicit DebugLinesToFile(const QString &path) : _file(std::fopen(qPrintable(path), "w"))
    {
        _current = _file;
        _previous = qInstallMessageHandler(&DebugLinesToFile::handle);
    }
    ~DebugLinesToFile()
    {
        qInstallMessageHandler(_previous);
        if (_file)
            std::fclose(_file);
        _current = nullptr;
    }
    DebugLinesToFile(const DebugLinesToFile &) = delete;
    DebugLinesToFile &operator=(const DebugLinesToFile &) = delete;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtDebugMsg && _current)
            std::fprintf(_current, "%s\n", qPrintable(message));
        else
            _previous(type, context, message);
    }

    std::FILE *_file;
    static inline std::FILE *_current = nullptr;
    static inline QtMessageHandler _previous = nullptr;
};
