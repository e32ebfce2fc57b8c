#pragma once

#include "serverlimits.h"

#include <QtGlobal>

// Who gives a place to a newcomer when every place is taken. Whoever has
// given the least goes, judged over time: a page elsewhere can have the
// browser open connections here that send nothing, and keep opening them; a
// slow sender can trickle its requests and reconnect at once whenever it is
// closed. Both give way to each other and to newcomers, never to a client
// that works at a real client's pace or waits between requests; and a peer
// on the network that has not shown the token takes only the places of its
// kind.
//
// A pure judgement of what the caller tells of each holder at one instant:
// the guard considers its holders one by one and closes the one chosen.
class PlaceRanking
{
public:
    // In the order they give way.
    enum Tier {
        StrangerSilent, // a stranger that never sent a byte (the oldest first)
        Stranger,       // any other stranger (the slowest first)
        Silent,         // never sent a byte, connected at least the grace time ago (the oldest first)
        Slow,           // its request arrives below the minimum rate (the slowest first)
        Newcomer,       // never sent a byte, connected within the grace time (the oldest first)
        Between,        // between requests (the one longest without a complete request first)
        Keeps,          // never gives way
    };

    // What a guard knows of one holder of a place.
    struct Holder
    {
        // A peer on the network that has not shown the token yet.
        bool stranger = false;
        // Owes a reply or has one on its way out.
        bool busy = false;
        // It has sent a byte.
        bool sent = false;
        qint64 connectedMs = 0;
        // A request (or message) has begun and not ended: since when, and its bytes so far.
        bool arriving = false;
        qint64 arrivingSinceMs = 0;
        qint64 arrivedBytes = 0;
        // Where its last complete request (its connection, before the first)
        // stands among all holders': the lowest has gone longest without one.
        qint64 progress = 0;
    };

    struct Standing
    {
        Tier tier = Keeps;
        qint64 key = 0; // within a tier, the lowest goes first
    };

    // strangersOnly: the newcomer is a stranger, and only a stranger may go.
    PlaceRanking(const ServerLimits& limits, qint64 nowMs, bool strangersOnly);

    Standing standing(const Holder& holder) const;
    // Whether a holder of this standing would go before the one chosen so far.
    bool goesBefore(const Standing& standing) const;
    // Takes the holder as the one that goes when it goes before the one chosen so far.
    void consider(quint64 id, const Standing& standing);

    // The holder chosen (0: none may go) and its tier.
    quint64 leaving() const { return m_leaving; }
    Tier leavingTier() const { return m_chosen.tier; }

private:
    const ServerLimits& m_limits;
    qint64 m_now;
    bool m_strangersOnly;
    quint64 m_leaving = 0;
    Standing m_chosen;
};
