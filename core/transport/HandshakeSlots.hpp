#pragma once

#include "transport/HandshakeSource.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace quillsway {

struct HandshakeSlotLimits {
    std::size_t total;
    // Per /24 or /64 (HandshakeSource::network).
    std::size_t perNetwork;
    std::size_t perAddress;
    // No arrival takes the place of an entry younger than this.
    std::chrono::steady_clock::duration minimumLifetime;
};

// A fixed number of places for pending handshakes, of which one address and
// one network may each hold only a share. An arrival that finds its address's
// share, its network's share or all places taken, in that order, may take the
// place of the oldest entry of that scope once that entry has had its minimum
// lifetime; while it has not, the arrival is refused. So a flood gives way
// only to itself, and every entry keeps its place for at least that lifetime
// however fast arrivals come. Entries stay in arrival order.
template <typename Held>
class HandshakeSlots {
public:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        HandshakeSource source;
        Clock::time_point admitted;
        Held held;
    };
    struct Admission {
        bool admitted = false;
        // The entry that gave up its place to the arrival.
        std::optional<Held> evicted;
    };

    explicit HandshakeSlots(HandshakeSlotLimits limits) : limits_(limits) { entries_.reserve(limits_.total); }

    // `make` builds the arrival's held value, only once it has a place.
    template <typename Make>
    Admission admit(const HandshakeSource& source, Clock::time_point now, Make make) {
        Admission admission;
        if (const auto scope = fullScope(source)) {
            const auto victim = std::find_if(entries_.begin(), entries_.end(),
                                             [&](const Entry& entry) { return within(*scope, entry.source, source); });
            if (victim == entries_.end() || now - victim->admitted < limits_.minimumLifetime) return admission;
            admission.evicted = std::move(victim->held);
            entries_.erase(victim);
        }
        entries_.push_back({source, now, make()});
        admission.admitted = true;
        return admission;
    }

    template <typename Match>
    std::optional<Entry> take(Match match) {
        const auto found =
            std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return match(entry.held); });
        if (found == entries_.end()) return std::nullopt;
        auto entry = std::move(*found);
        entries_.erase(found);
        return entry;
    }

    // Those admitted at or before `cutoff`, oldest first.
    std::vector<Held> takeAdmittedBy(Clock::time_point cutoff) {
        const auto end =
            std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.admitted > cutoff; });
        std::vector<Held> taken;
        for (auto entry = entries_.begin(); entry != end; ++entry) taken.push_back(std::move(entry->held));
        entries_.erase(entries_.begin(), end);
        return taken;
    }

    std::vector<Held> takeAll() { return takeAdmittedBy(Clock::time_point::max()); }

    const Entry* oldest() const { return entries_.empty() ? nullptr : &entries_.front(); }
    std::size_t size() const { return entries_.size(); }

private:
    enum class Scope { address, network, all };

    static bool within(Scope scope, const HandshakeSource& entry, const HandshakeSource& arrival) {
        switch (scope) {
        case Scope::address: return entry.address == arrival.address;
        case Scope::network: return entry.network == arrival.network;
        case Scope::all: return true;
        }
        return false;
    }

    std::optional<Scope> fullScope(const HandshakeSource& arrival) const {
        std::size_t sameAddress = 0, sameNetwork = 0;
        for (const auto& entry : entries_) {
            if (entry.source.network != arrival.network) continue;
            ++sameNetwork;
            if (entry.source.address == arrival.address) ++sameAddress;
        }
        if (sameAddress >= limits_.perAddress) return Scope::address;
        if (sameNetwork >= limits_.perNetwork) return Scope::network;
        if (entries_.size() >= limits_.total) return Scope::all;
        return std::nullopt;
    }

    HandshakeSlotLimits limits_;
    std::vector<Entry> entries_;
};

} // namespace quillsway
