#include "replyqueue.h"

#include "replytime.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

#include <algorithm>

ReplyQueue::ReplyQueue(const Limits& limits, QObject* parent)
    : QObject(parent)
    , m_limits(limits)
    , m_stallTimer(new QTimer(this))
{
    m_workers.setMaxThreadCount(WorkerThreads);
    m_workers.setObjectName(QStringLiteral("ReplyWriters"));
    m_stallTimer->setInterval(qBound(20, limits.stallTimeoutMs / 4, 1000));
    connect(m_stallTimer, &QTimer::timeout, this, &ReplyQueue::checkStalled);
}

ReplyQueue::~ReplyQueue()
{
    // Nothing queued is wanted any more (its files close here), and the
    // replies being written stop at their next chunk; a job still writing
    // posts its reply back to this object, so it is waited for.
    m_jobs.clear();
    for (const Connection& c : std::as_const(m_connections))
        c.cancelled->store(true, std::memory_order_relaxed);
    m_workers.waitForDone();
    // What the last writers handed over goes under their lock.
    const std::lock_guard<std::mutex> lock(m_writtenLock);
    m_written.clear();
}

qint64 ReplyQueue::nowMs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

void ReplyQueue::open(quint64 connection, Sink sink)
{
    const auto known = m_connections.find(connection);
    if (known != m_connections.end())
        forget(known);
    Connection c;
    c.sink = std::make_shared<const Sink>(std::move(sink));
    c.movedMs = nowMs();
    m_connections.insert(connection, std::move(c));
    if (!m_stallTimer->isActive())
        m_stallTimer->start();
}

void ReplyQueue::close(quint64 connection)
{
    const auto it = m_connections.find(connection);
    if (it == m_connections.end())
        return;
    forget(it);
    // What it held is free for the others.
    startJobs();
}

void ReplyQueue::forget(QHash<quint64, Connection>::iterator it)
{
    const quint64 connection = it.key();
    // A reply being written for it stops at its next chunk; its queued work
    // goes now, and the files that work holds close with it.
    it->cancelled->store(true, std::memory_order_relaxed);
    m_heldBytes -= it->waitingBytes + it->buildingBytes + it->inFlight;
    m_connections.erase(it);
    std::erase_if(m_jobs, [connection](const Job& job) { return job.connection == connection; });
}

void ReplyQueue::setInFlight(Connection& c, qint64 inFlight)
{
    // Bytes left the socket: the peer reads.
    if (inFlight < c.inFlight)
        c.movedMs = nowMs();
    m_heldBytes += inFlight - c.inFlight;
    c.inFlight = inFlight;
}

quint64 ReplyQueue::reserve(quint64 connection)
{
    // A connection that is gone (or was never opened) has no sink to take
    // the reply: nothing is reserved (ticket 0 fills nothing).
    const auto it = m_connections.find(connection);
    if (it == m_connections.end())
        return 0;
    Slot slot;
    slot.ticket = m_nextTicket++;
    it->replies.push_back(std::move(slot));
    ++it->building;
    return it->replies.back().ticket;
}

void ReplyQueue::send(quint64 connection, Outgoing&& reply)
{
    auto it = m_connections.find(connection);
    if (it == m_connections.end())
        return;
    // The usual case: nothing of this connection waits here and its socket
    // has room, so the reply goes now, exactly as a flush would hand it over.
    if (it->replies.empty() && !it->flushing) {
        const std::shared_ptr<const Sink> sink = it->sink;
        // Asking may flush, and so signal: the connection may be gone after.
        const qint64 inFlight = sink->inFlight();
        it = m_connections.find(connection);
        if (it == m_connections.end())
            return;
        setInFlight(*it, inFlight);
        if (inFlight <= InFlightMark) {
            const bool closing = reply.closeAfter;
            const qint64 size = reply.size();
            sink->write(std::move(reply));
            it = m_connections.find(connection);
            if (it == m_connections.end())
                return;
            if (closing) {
                forget(it);
                startJobs();
                return;
            }
            setInFlight(*it, inFlight + size);
            return;
        }
    }
    fill(connection, reserve(connection), std::move(reply));
}

void ReplyQueue::answer(quint64 connection, QJsonObject result, ReplyDraft&& draft, Wrap wrap, bool indented)
{
    if (!m_connections.contains(connection))
        return;
    const QJsonDocument::JsonFormat format = indented ? QJsonDocument::Indented : QJsonDocument::Compact;
    if (draft.isComplete()) {
        send(connection, wrap(QJsonDocument(result).toJson(format)));
        return;
    }
    if (!draft.isAnswerDeferred() && !draft.needsWorker()) {
        send(connection, wrap(JsonText::object(result, draft.members(), indented)));
        return;
    }
    const quint64 ticket = reserve(connection);
    if (!draft.isAnswerDeferred()) {
        build(connection, ticket, std::move(result), draft.members(), std::move(wrap), indented);
        return;
    }
    const QPointer<ReplyQueue> self(this);
    draft.whenAnswered([self, connection, ticket, result, members = draft.members(), wrap, indented, format,
                        offThread = draft.needsWorker()](bool ok, const QJsonObject& keys) mutable {
        if (!self)
            return;
        for (auto it = keys.constBegin(); it != keys.constEnd(); ++it)
            result.insert(it.key(), it.value());
        result.insert(QStringLiteral("result"), ok);
        result.insert(QStringLiteral("time"), replyTime());
        if (members.isEmpty())
            self->fill(connection, ticket, wrap(QJsonDocument(result).toJson(format)));
        else if (!offThread)
            self->fill(connection, ticket, wrap(JsonText::object(result, members, indented)));
        else
            self->build(connection, ticket, std::move(result), std::move(members), std::move(wrap), indented);
    });
}

void ReplyQueue::build(quint64 connection, quint64 ticket, QJsonObject result, QList<JsonText::RawMember> members,
                       Wrap wrap, bool indented)
{
    // Gone while its answer was awaited: what it would have read goes now.
    auto it = m_connections.find(connection);
    if (it == m_connections.end())
        return;
    // What its socket holds now decides when the job may start.
    const std::shared_ptr<const Sink> sink = it->sink;
    const qint64 inFlight = sink->inFlight();
    it = m_connections.find(connection);
    if (it == m_connections.end())
        return;
    setInFlight(*it, inFlight);
    Job job;
    job.connection = connection;
    job.ticket = ticket;
    job.indented = indented;
    job.size = 256; // the envelope around the long members
    for (const JsonText::RawMember& member : std::as_const(members))
        job.size += member.sizeHint;
    job.result = std::move(result);
    job.members = std::move(members);
    job.wrap = std::move(wrap);
    m_jobs.push_back(std::move(job));
    startJobs();
}

bool ReplyQueue::mayStart(const Connection& c, qint64 size) const
{
    // One at a time per connection, once it has taken nearly all it was
    // given: a peer that does not read holds no more than that.
    if (c.writing || c.waitingBytes + c.inFlight > InFlightMark)
        return false;
    if (m_heldBytes + size <= m_limits.maxHeldBytes)
        return true;
    // Past the cap only alone, once little else is held: a reply larger than
    // the cap still goes.
    return m_running == 0 && m_heldBytes <= InFlightMark;
}

void ReplyQueue::startJobs()
{
    for (auto it = m_jobs.begin(); it != m_jobs.end() && m_running < WorkerThreads;) {
        const auto c = m_connections.find(it->connection);
        if (c == m_connections.end()) {
            it = m_jobs.erase(it);
            continue;
        }
        if (!mayStart(*c, it->size)) {
            ++it;
            continue;
        }
        Job job = std::move(*it);
        it = m_jobs.erase(it);
        run(std::move(job), *c);
    }
}

void ReplyQueue::run(Job&& job, Connection& c)
{
    c.writing = true;
    c.buildingBytes = job.size;
    m_heldBytes += job.size;
    ++m_running;
    {
        const std::lock_guard<std::mutex> lock(m_startedLock);
        m_started.push_back({std::move(job), c.cancelled});
    }
    // One writer per job handed over: each takes the oldest waiting.
    m_workers.start([this] { write(); });
}

void ReplyQueue::write()
{
    Started started;
    {
        const std::lock_guard<std::mutex> lock(m_startedLock);
        started = std::move(m_started.front());
        m_started.pop_front();
    }
    Job& job = started.job;
    const std::atomic<bool>& cancelled = *started.cancelled;
    Written written;
    written.connection = job.connection;
    written.ticket = job.ticket;
    if (!cancelled.load(std::memory_order_relaxed)) {
        const ReplyCancel::Scope scope(&cancelled);
        QByteArray json = JsonText::object(job.result, job.members, job.indented);
        // What the writers read goes now (files close), not when the
        // last copy of this job does.
        job.members.clear();
        job.result = QJsonObject();
        // A text its writers left unfinished goes nowhere.
        if (!cancelled.load(std::memory_order_relaxed))
            written.reply = job.wrap(std::move(json));
    }
    written.cancelled = cancelled.load(std::memory_order_relaxed);
    job.members.clear();
    job.result = QJsonObject();
    job.wrap = nullptr;
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(m_writtenLock);
        wake = m_written.empty();
        m_written.push_back(std::move(written));
    }
    if (wake)
        QMetaObject::invokeMethod(this, &ReplyQueue::takeWritten, Qt::QueuedConnection);
}

void ReplyQueue::takeWritten()
{
    std::vector<Written> written;
    {
        const std::lock_guard<std::mutex> lock(m_writtenLock);
        written.swap(m_written);
    }
    for (Written& w : written) {
        --m_running;
        const auto it = m_connections.find(w.connection);
        if (it == m_connections.end())
            continue;
        it->writing = false;
        m_heldBytes -= it->buildingBytes;
        it->buildingBytes = 0;
        if (!w.cancelled)
            fill(w.connection, w.ticket, std::move(w.reply));
    }
    startJobs();
}

void ReplyQueue::fill(quint64 connection, quint64 ticket, Outgoing&& reply)
{
    const auto it = m_connections.find(connection);
    if (it == m_connections.end())
        return;
    Connection& c = *it;
    // Only what already waits counts, not the reply joining it: one large
    // reply to a connection that reads goes out whole.
    if (c.waitingBytes > m_limits.maxWaitingBytes) {
        const std::shared_ptr<const Sink> sink = c.sink;
        forget(it);
        sink->overLimit();
        startJobs();
        return;
    }
    for (Slot& slot : c.replies) {
        if (slot.ticket != ticket)
            continue;
        const qint64 size = reply.size();
        c.waitingBytes += size;
        m_heldBytes += size;
        slot.reply = std::move(reply);
        slot.ready = true;
        --c.building;
        break;
    }
    flush(connection);
}

void ReplyQueue::flush(quint64 connection)
{
    auto it = m_connections.find(connection);
    // A sink may write, and so signal, while it is asked: the call that runs
    // already looks again after each step.
    if (it == m_connections.end() || it->flushing)
        return;
    it->flushing = true;
    for (;;) {
        const std::shared_ptr<const Sink> sink = it->sink;
        const qint64 inFlight = sink->inFlight();
        it = m_connections.find(connection);
        if (it == m_connections.end())
            return;
        setInFlight(*it, inFlight);
        if (inFlight > InFlightMark || it->replies.empty() || !it->replies.front().ready)
            break;
        Outgoing reply = std::move(it->replies.front().reply);
        it->replies.pop_front();
        const qint64 size = reply.size();
        it->waitingBytes -= size;
        m_heldBytes -= size;
        const bool closing = reply.closeAfter;
        sink->write(std::move(reply));
        it = m_connections.find(connection);
        if (it == m_connections.end())
            return;
        if (closing) {
            forget(it);
            startJobs();
            return;
        }
    }
    it->flushing = false;
    // What left the socket may make room for a long reply.
    if (!m_jobs.empty())
        startJobs();
}

void ReplyQueue::checkStalled()
{
    const qint64 now = nowMs();
    const QList<quint64> connections = m_connections.keys();
    for (quint64 connection : connections) {
        auto it = m_connections.find(connection);
        if (it == m_connections.end())
            continue;
        const std::shared_ptr<const Sink> sink = it->sink;
        const qint64 inFlight = sink->inFlight();
        it = m_connections.find(connection);
        if (it == m_connections.end())
            continue;
        setInFlight(*it, inFlight);
        // Owing nothing it could read, a connection is never stalled: a
        // reply still being written or awaited is the server's delay.
        if (it->waitingBytes + it->inFlight == 0) {
            it->movedMs = now;
            continue;
        }
        if (now - it->movedMs > m_limits.stallTimeoutMs) {
            forget(it);
            sink->overLimit();
        }
    }
    startJobs();
    if (m_connections.isEmpty())
        m_stallTimer->stop();
}

bool ReplyQueue::isAwaiting(quint64 connection) const
{
    const auto it = m_connections.constFind(connection);
    return it != m_connections.cend() && it->building > 0;
}

int ReplyQueue::awaitedCount(quint64 connection) const
{
    const auto it = m_connections.constFind(connection);
    return it == m_connections.cend() ? 0 : it->building;
}

qint64 ReplyQueue::unsentBytes(quint64 connection) const
{
    const auto it = m_connections.constFind(connection);
    return it == m_connections.cend() ? 0 : it->waitingBytes + it->sink->inFlight();
}

qint64 ReplyQueue::flushAndCount(quint64 connection)
{
    const auto it = m_connections.constFind(connection);
    if (it == m_connections.cend())
        return 0;
    // Nothing waits here (the usual case): only the socket holds anything.
    if (it->replies.empty())
        return it->sink->inFlight();
    flush(connection);
    return unsentBytes(connection);
}
