#pragma once

#include <dirent.h>

// Descriptors this process holds open, the one that lists them included; -1 if they cannot be
// listed. Read straight from the system, as the fuzz target calls it twice an input.
inline int openDescriptors()
{
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(dir);
    return count;
}
