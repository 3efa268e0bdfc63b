#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

// The descriptors this process holds open, the one that lists them left out.
inline std::vector<int> openDescriptorNumbers()
{
    std::vector<int> numbers;
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return numbers;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            numbers.push_back(std::atoi(entry->d_name));
    }
    numbers.erase(std::remove(numbers.begin(), numbers.end(), ::dirfd(dir)), numbers.end());
    ::closedir(dir);
    return numbers;
}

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

// The limit of open files under which exactly free descriptors are left. Only the descriptors
// numbered below a limit take its room: one inherited high up (a test runner's) does not.
inline int limitLeaving(int free)
{
    const std::vector<int> open = openDescriptorNumbers();
    for (int limit = free;;) {
        const int next =
            int(std::count_if(open.begin(), open.end(), [&](int fd) { return fd < limit; })) + free;
        if (next == limit)
            return limit;
        limit = next; // grows, up to the count of them all and free
    }
}
