#include "replydraft.h"

struct DeferredAnswer::State
{
    bool finished = false;
    bool ok = false;
    QJsonObject keys;
    Then then;

    ~State()
    {
        if (!finished && then)
            then(false, QJsonObject{{QStringLiteral("error"), QStringLiteral("The command gave no answer")}});
    }
};

void DeferredAnswer::finish(bool ok, const QJsonObject& keys) const
{
    if (!m_state || m_state->finished)
        return;
    m_state->finished = true;
    if (m_state->then) {
        const Then then = std::move(m_state->then);
        m_state->then = nullptr;
        then(ok, keys);
        return;
    }
    m_state->ok = ok;
    m_state->keys = keys;
}

namespace {
thread_local ReplyDraft* t_current = nullptr;
} // namespace

ReplyDraft::ReplyDraft(Mode mode) : m_mode(mode) {}
ReplyDraft::ReplyDraft(ReplyDraft&&) noexcept = default;
ReplyDraft& ReplyDraft::operator=(ReplyDraft&&) noexcept = default;
ReplyDraft::~ReplyDraft() = default;

ReplyDraft::Scope::Scope(ReplyDraft* draft) : m_previous(t_current)
{
    t_current = draft;
}

ReplyDraft::Scope::~Scope()
{
    t_current = m_previous;
}

ReplyDraft* ReplyDraft::current()
{
    return t_current;
}

DeferredAnswer ReplyDraft::deferCurrent()
{
    return t_current ? t_current->deferAnswer() : DeferredAnswer();
}

void ReplyDraft::addMember(const QString& key, JsonText::ValueWriter write, qsizetype sizeHint)
{
    if (m_mode == Deferrable && sizeHint >= OffThreadBytes) {
        m_members.append({key, std::move(write), sizeHint});
        m_needsWorker = true;
        return;
    }
    const QByteArray text = JsonText::text(write, sizeHint);
    m_members.append({key, [text](QByteArray& out) { out.append(text); }, text.size()});
}

DeferredAnswer ReplyDraft::deferAnswer()
{
    DeferredAnswer answer;
    if (m_mode != Deferrable)
        return answer;
    if (!m_answer)
        m_answer = std::make_shared<DeferredAnswer::State>();
    answer.m_state = m_answer;
    return answer;
}

void ReplyDraft::whenAnswered(DeferredAnswer::Then then)
{
    if (!m_answer) {
        then(true, {});
        return;
    }
    // The draft lets go of the answer here: from now on only the command's
    // copies keep it, so an answer they all drop still finishes.
    const std::shared_ptr<DeferredAnswer::State> state = std::move(m_answer);
    if (state->finished)
        then(state->ok, state->keys);
    else
        state->then = std::move(then);
}

void insertBuiltLater(QJsonObject& result, const QString& key, JsonText::ValueWriter write, qsizetype sizeHint)
{
    if (ReplyDraft* draft = ReplyDraft::current()) {
        draft->addMember(key, std::move(write), sizeHint);
        return;
    }
    result.insert(key, JsonText::parse(JsonText::text(write, sizeHint)));
}

namespace ReplyCancel {

namespace {
thread_local const std::atomic<bool>* t_flag = nullptr;
} // namespace

bool requested()
{
    return t_flag && t_flag->load(std::memory_order_relaxed);
}

Scope::Scope(const std::atomic<bool>* flag) : m_previous(t_flag)
{
    t_flag = flag;
}

Scope::~Scope()
{
    t_flag = m_previous;
}

} // namespace ReplyCancel
