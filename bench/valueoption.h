#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>

// Adds an option of the benchmark programs that takes a value: --name n, with a default.
inline QCommandLineOption addValueOption(QCommandLineParser &parser, const char *name,
                                         const char *help, const char *value,
                                         const char *valueName = "n")
{
    QCommandLineOption option(QString::fromLatin1(name), QString::fromLatin1(help),
                              QString::fromLatin1(valueName), QString::fromLatin1(value));
    parser.addOption(option);
    return option;
}
