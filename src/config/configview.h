// A server's settings: the few keys its threads need, copied out of the
// record under the record's lock into a small value that is handed round
// whole. Each server keeps one view; its threads ask it for the current
// value instead of reading the record's strings, which a dialog, a script
// (TITLE -t, label commands) or a loaded file may be writing at that moment.
// The copy is taken again only when the record has changed since.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "config/configrecord.h"

template <typename T>
class ConfigView {
public:
    explicit ConfigView(T (*from)(const ConfigRecord&)) : from_(from) {}
    ConfigView(const ConfigView&) = delete;
    ConfigView& operator=(const ConfigView&) = delete;

    // The value as of the record's last change; never a torn one.
    std::shared_ptr<const T> Get() {
        const uint64_t now = ConfigGeneration();
        {
            std::lock_guard l(mu_);
            if (value_ && generation_ == now) return value_;
        }
        return Refresh();
    }

    // Copies the keys now (start, reconfiguration).
    std::shared_ptr<const T> Refresh() {
        uint64_t generation;
        std::shared_ptr<const T> fresh;
        {
            // The record's lock is never held together with the view's own.
            std::lock_guard l(ConfigMutex());
            generation = ConfigGeneration();
            fresh = std::make_shared<const T>(from_(g_cfg));
        }
        std::lock_guard l(mu_);
        if (!value_ || generation >= generation_) {
            value_ = fresh;
            generation_ = generation;
        }
        return fresh;
    }

private:
    T (*from_)(const ConfigRecord&);
    std::mutex mu_;
    std::shared_ptr<const T> value_;
    uint64_t generation_ = 0;
};

// One copy of some keys taken now, under the record's lock: for a server
// that keeps the settings it was started or reconfigured with.
template <typename T>
T ConfigCopy(T (*from)(const ConfigRecord&)) {
    std::lock_guard l(ConfigMutex());
    return from(g_cfg);
}
