#pragma once

#include "prompter.h"

#include <QList>
#include <QQueue>

#include <optional>

// Answers prompts from a script instead of showing them, and keeps every
// prompt it was asked. Installs itself while it exists (restoring the
// previous prompter when destroyed). Main thread.
class ScriptedPrompter : public Prompter
{
public:
    ScriptedPrompter();
    ~ScriptedPrompter() override;

    // The next prompt gets this answer: the button index (-1: closed without
    // a button) and, when given, the final state of its check box. Without a
    // scripted answer a prompt is closed without a button.
    void answer(int button, std::optional<bool> checkBox = std::nullopt);

    PromptAnswer ask(const Prompt& prompt) override;

    QList<Prompt> prompts() const { return m_prompts; }
    Prompt lastPrompt() const { return m_prompts.isEmpty() ? Prompt() : m_prompts.last(); }
    int count() const { return int(m_prompts.size()); }

private:
    struct Scripted
    {
        int button;
        std::optional<bool> checkBox;
    };
    Prompter* m_previous;
    QQueue<Scripted> m_answers;
    QList<Prompt> m_prompts;
};
