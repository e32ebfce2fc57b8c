#include "placeranking.h"

PlaceRanking::PlaceRanking(const ServerLimits& limits, qint64 nowMs, bool strangersOnly, Rules rules)
    : m_limits(limits)
    , m_now(nowMs)
    , m_strangersOnly(strangersOnly)
    , m_rules(rules)
{
}

PlaceRanking::PlaceRanking(const ServerLimits& limits, qint64 nowMs, bool strangersOnly)
    : PlaceRanking(limits, nowMs, strangersOnly, Rules())
{
}

PlaceRanking::Standing PlaceRanking::standing(const Holder& h) const
{
    if (h.stranger) {
        if (!h.sent)
            return {StrangerSilent, h.progress};
        return {Stranger, m_limits.sendingRate(h.arrivedBytes, h.arrivingSinceMs, m_now)};
    }
    if (m_strangersOnly || h.busy)
        return {};
    if (!h.sent) {
        // Nothing came, so nothing is owed either. One that connected just
        // now may not have had the time to send: it goes after the slow
        // senders (a stream of reconnecting ones would otherwise close every
        // newcomer before its request is read).
        if (m_now - h.connectedMs >= m_limits.slowSenderGraceMs)
            return {Silent, h.progress};
        if (m_rules.silentKeepTheirGrace)
            return {};
        return {Newcomer, h.progress};
    }
    if (!h.arriving) {
        if (m_now - h.quietSinceMs < m_rules.quietBeforeGivingWayMs)
            return {};
        return {Between, h.progress};
    }
    const qint64 rate = m_limits.sendingRate(h.arrivedBytes, h.arrivingSinceMs, m_now);
    if (rate >= m_limits.minSendBytesPerSecond)
        return {};
    // A request that began within the grace time has not had the time to
    // show its pace (a header in two writes, an upload starting): it is
    // judged when that time is over.
    if (m_now - h.arrivingSinceMs < m_limits.slowSenderGraceMs)
        return {Keeps, 0, h.arrivingSinceMs + m_limits.slowSenderGraceMs};
    // Its request is arriving and nothing is owed to it: below the minimum
    // rate it holds a place no real client would need.
    return {Slow, rate};
}

bool PlaceRanking::goesBefore(const Standing& s) const
{
    return s.tier != Keeps && (s.tier < m_chosen.tier || (s.tier == m_chosen.tier && s.key < m_chosen.key));
}

void PlaceRanking::consider(quint64 id, const Standing& s)
{
    if (s.judgedAtMs >= 0 && (m_nextJudgement < 0 || s.judgedAtMs < m_nextJudgement))
        m_nextJudgement = s.judgedAtMs;
    if (!goesBefore(s))
        return;
    m_leaving = id;
    m_chosen = s;
}

PlaceRanking::Outcome PlaceRanking::outcome(bool newcomerMayWait) const
{
    if (m_leaving != 0 && m_chosen.tier < Newcomer)
        return Leaves;
    // A request in its grace time is judged soon, and a trickle gives way
    // then. Meanwhile neither a client that connected just now and has not
    // had the time to send (a stream of reconnecting senders would close
    // every newcomer before its first request is read) nor one between
    // requests (it would cost its client a new connection) is closed.
    if (newcomerMayWait && m_nextJudgement >= 0)
        return Waits;
    return m_leaving != 0 ? Leaves : Refused;
}
