#pragma once

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <vector>

// A monotonic clock that both ends of a loopback message read: its time travels in the text.
inline qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The value below which the fraction p of values lie; reorders values.
inline quint32 percentile(std::vector<quint32> &values, double p)
{
    if (values.empty())
        return 0;
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size())));
    std::nth_element(values.begin(), values.begin() + long(at), values.end());
    return values.at(at);
}
