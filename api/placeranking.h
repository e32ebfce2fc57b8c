#pragma once

#include "serverlimits.h"

#include <QtGlobal>

// Who gives a place to a newcomer when every place is taken (both ports).
// Whoever has given the least goes, judged over time: a page elsewhere can
// have the browser open connections here that send nothing, and keep opening
// them; a slow sender can trickle its requests and reconnect at once whenever
// it is closed. Both give way to each other and to newcomers, never to a
// client that sends at a real client's pace; a client whose request has just
// begun is given the grace time to show its pace before it is judged (and
// while one is, a newcomer that may wait does, rather than close a client
// that connected just now or one between requests); and a peer on the
// network that has not shown the token takes only the places of its kind.
//
// A pure judgement of what the caller tells of each holder at one instant
// (the caller reads the clock): the guard considers its holders one by one,
// then asks for the outcome.
class PlaceRanking
{
public:
    // In the order they give way.
    enum Tier {
        StrangerSilent, // a stranger that has sent nothing (the oldest first)
        Stranger,       // any other stranger (the slowest first)
        Silent,         // has sent nothing, connected at least the grace time ago (the oldest first)
        Slow,           // its request arrives below the minimum rate, judged after the grace time (the slowest first)
        Newcomer,       // has sent nothing, connected within the grace time (the oldest first; see Rules)
        Between,        // between requests, quiet long enough (the one longest without a complete request first)
        Keeps,          // never gives way
    };

    // What a guard knows of one holder of a place.
    struct Holder
    {
        // A peer on the network that has not shown the token yet.
        bool stranger = false;
        // Owes a reply or has one on its way out.
        bool busy = false;
        // It has sent a byte since it connected.
        bool sent = false;
        qint64 connectedMs = 0;
        // A request (or message) has begun and not ended: since when, and its bytes so far.
        bool arriving = false;
        qint64 arrivingSinceMs = 0;
        qint64 arrivedBytes = 0;
        // Where its last complete request stands among all holders' (its
        // connection, before the first): the lowest has gone longest without one.
        qint64 progress = 0;
        // Its last complete request, or its connection before the first.
        qint64 quietSinceMs = 0;
    };

    struct Standing
    {
        Tier tier = Keeps;
        qint64 key = 0; // within a tier, the lowest goes first
        // A request still in the grace time: when its pace will be judged (-1: none).
        qint64 judgedAtMs = -1;
    };

    // What becomes of the newcomer.
    enum Outcome {
        Leaves,  // leaving() gives its place
        Waits,   // none for now: a request in its grace time is judged at nextJudgementMs()
        Refused, // none may go
    };

    // What differs between the ports.
    struct Rules
    {
        // A holder between requests gives way once quiet this long.
        qint64 quietBeforeGivingWayMs = 0;
        // One that has sent nothing keeps its place for the grace time (a
        // WebSocket client can send only once its handshake is answered),
        // unless the newcomer itself has sent its first message.
        bool silentKeepTheirGrace = false;
    };

    // strangersOnly: the newcomer is a stranger, and only a stranger may go.
    PlaceRanking(const ServerLimits& limits, qint64 nowMs, bool strangersOnly, Rules rules);
    PlaceRanking(const ServerLimits& limits, qint64 nowMs, bool strangersOnly);

    Standing standing(const Holder& holder) const;
    // Whether a holder of this standing would go before the one chosen so far.
    bool goesBefore(const Standing& standing) const;
    // Takes the holder as the one that goes when it goes before the one chosen so far.
    void consider(quint64 id, const Standing& standing);

    // Once every holder was considered. While a request in its grace time
    // will be judged, a newcomer that may wait for that waits rather than
    // close a holder that connected within the grace time or one between
    // requests.
    Outcome outcome(bool newcomerMayWait) const;
    // The holder chosen (0: none may go), its tier, and the earliest time a
    // request in its grace time is judged (-1: none is).
    quint64 leaving() const { return m_leaving; }
    Tier leavingTier() const { return m_chosen.tier; }
    qint64 nextJudgementMs() const { return m_nextJudgement; }

private:
    const ServerLimits& m_limits;
    qint64 m_now;
    bool m_strangersOnly;
    Rules m_rules;
    quint64 m_leaving = 0;
    Standing m_chosen;
    qint64 m_nextJudgement = -1;
};
