#pragma once

#include "opendescriptors.h"

#include <QDir>
#include <QList>

#include <algorithm>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

// Lowers the soft limit on descriptors to exactly what is open, filling the gaps below it, so
// that the next descriptor this process asks for is refused; undone on destruction.
class DescriptorSqueeze
{
public:
    DescriptorSqueeze() : _source(::open("/dev/null", O_RDONLY)) // standard input may be closed
    {
        ::getrlimit(RLIMIT_NOFILE, &_saved);
        int highest = 0;
        for (const QString &entry :
             QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot))
            highest = std::max(highest, entry.toInt());
        rlimit squeezed = _saved;
        squeezed.rlim_cur = rlim_t(highest) + 1;
        ::setrlimit(RLIMIT_NOFILE, &squeezed);
        for (int fd; (fd = ::dup(_source)) >= 0;)
            _fillers.append(fd);
    }
    ~DescriptorSqueeze()
    {
        for (int fd : _fillers)
            ::close(fd);
        ::close(_source);
        ::setrlimit(RLIMIT_NOFILE, &_saved);
    }
    DescriptorSqueeze(const DescriptorSqueeze &) = delete;
    DescriptorSqueeze &operator=(const DescriptorSqueeze &) = delete;

    // Lets count more descriptors be opened: every one below the limit is taken, so the next
    // ones opened take the numbers from the limit's on.
    bool release(int count)
    {
        rlimit now{};
        ::getrlimit(RLIMIT_NOFILE, &now);
        now.rlim_cur += rlim_t(count);
        return ::setrlimit(RLIMIT_NOFILE, &now) == 0;
    }

private:
    int _source;
    rlimit _saved{};
    QList<int> _fillers;
};
