#pragma once

#include "jsontext.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

// The answer of a command that finishes later than its dispatch (a remote
// service asked without waiting). Copies share one answer. Main thread.
class DeferredAnswer
{
public:
    using Then = std::function<void(bool ok, const QJsonObject& keys)>;

    DeferredAnswer() = default;
    // False: the dispatch cannot wait, so the command answers at once.
    bool isValid() const { return bool(m_state); }
    // Completes the reply: `ok` becomes its "result", `keys` join those the
    // command wrote at dispatch. Only the first call counts. A reply whose
    // every copy is dropped unanswered finishes as false.
    void finish(bool ok, const QJsonObject& keys = {}) const;

private:
    friend class ReplyDraft;
    struct State;
    std::shared_ptr<State> m_state;
};

// What one dispatch leaves to be done after the command returns: members
// whose JSON text is long to write (built off the main thread when the
// transport can wait for them, at once otherwise) and an answer that comes
// later. The server makes one per dispatch and makes it current() while the
// command runs.
class ReplyDraft
{
public:
    enum Mode {
        Immediate, // the caller needs the whole answer now: members are written at once, nothing is deferred
        Deferrable // a transport that answers when ready
    };

    explicit ReplyDraft(Mode mode = Immediate);
    ReplyDraft(ReplyDraft&&) noexcept;
    ReplyDraft& operator=(ReplyDraft&&) noexcept;
    ~ReplyDraft();

    // Makes a draft current for its lifetime (dispatches may nest while a
    // command waits in a local event loop).
    class Scope
    {
    public:
        explicit Scope(ReplyDraft* draft);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ReplyDraft* m_previous;
    };

    // The draft of the dispatch that runs now on this thread; null outside one.
    static ReplyDraft* current();
    // deferAnswer() of the current draft; invalid outside a dispatch.
    static DeferredAnswer deferCurrent();

    // Members expected below this many bytes are written at once: a worker
    // would only delay them.
    static constexpr qsizetype OffThreadBytes = 256 * 1024;

    Mode mode() const { return m_mode; }
    // `write` appends the JSON text of the value under `key`. In Deferrable
    // mode a long one runs on a worker thread, so it must own what it reads.
    void addMember(const QString& key, JsonText::ValueWriter write, qsizetype sizeHint);
    // Deferrable mode: a handle to answer later. Immediate: an invalid one.
    DeferredAnswer deferAnswer();

    // Nothing is left to do: the reply is the result object as it stands.
    bool isComplete() const { return m_members.isEmpty() && !m_answer; }
    bool isAnswerDeferred() const { return bool(m_answer); }
    // Some member is still to be written (on a worker thread).
    bool needsWorker() const { return m_needsWorker; }
    const QList<JsonText::RawMember>& members() const { return m_members; }
    // Runs `then` once the deferred answer is given (at once when it was).
    void whenAnswered(DeferredAnswer::Then then);

private:
    Mode m_mode;
    QList<JsonText::RawMember> m_members;
    std::shared_ptr<DeferredAnswer::State> m_answer;
    bool m_needsWorker = false;
};

// Puts the value `write` gives under `key`: through the current dispatch's
// draft, or written and inserted at once when there is none.
void insertBuiltLater(QJsonObject& result, const QString& key, JsonText::ValueWriter write, qsizetype sizeHint);

// Whether the reply being written on this thread is still wanted. A reply
// writer thread stops wanting it when its connection goes or the program
// ends; writers of long values look between chunks and stop early, leaving
// their text unfinished (it goes nowhere).
namespace ReplyCancel {

bool requested();

// Makes `flag` the one requested() reads on this thread while it lives.
class Scope
{
public:
    explicit Scope(const std::atomic<bool>* flag);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    const std::atomic<bool>* m_previous;
};

} // namespace ReplyCancel
