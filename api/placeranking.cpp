#include "placeranking.h"

PlaceRanking::PlaceRanking(const ServerLimits& limits, qint64 nowMs, bool strangersOnly)
    : m_limits(limits)
    , m_now(nowMs)
    , m_strangersOnly(strangersOnly)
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
        return {Keeps, 0};
    if (!h.sent) {
        // Nothing came, so nothing is owed either. One that connected just
        // now may not have had the time to send: it goes after the slow
        // senders (a stream of reconnecting ones would otherwise close every
        // newcomer before its request is read).
        return {m_now - h.connectedMs < m_limits.slowSenderGraceMs ? Newcomer : Silent, h.progress};
    }
    if (!h.arriving)
        return {Between, h.progress};
    // Its request is arriving and nothing is owed to it: below the minimum
    // rate it holds a place no real client would need.
    const qint64 rate = m_limits.sendingRate(h.arrivedBytes, h.arrivingSinceMs, m_now);
    if (rate >= m_limits.minSendBytesPerSecond)
        return {Keeps, 0};
    return {Slow, rate};
}

bool PlaceRanking::goesBefore(const Standing& s) const
{
    return s.tier != Keeps && (s.tier < m_chosen.tier || (s.tier == m_chosen.tier && s.key < m_chosen.key));
}

void PlaceRanking::consider(quint64 id, const Standing& s)
{
    if (!goesBefore(s))
        return;
    m_leaving = id;
    m_chosen = s;
}
