/*
 * Swaps itself in as the prompter on construction and back out on destruction; ask logs each
 * prompt and uses up scripted answers in order.
 */
#include "scriptedprompter.h"

ScriptedPrompter::ScriptedPrompter() : m_previous(Prompter::install(this)) {}

ScriptedPrompter::~ScriptedPrompter()
{
    Prompter::install(m_previous);
}

void ScriptedPrompter::answer(int button, std::optional<bool> checkBox)
{
    m_answers.enqueue({button, checkBox});
}

PromptAnswer ScriptedPrompter::ask(const Prompt& prompt)
{
    m_prompts.append(prompt);
    PromptAnswer result;
    // Without a scripted check-box state, the prompt's own state is returned.
    result.checkBoxChecked = prompt.checkBoxChecked;
    if (!m_answers.isEmpty()) {
        const Scripted s = m_answers.dequeue();
        result.button = s.button;
        if (s.checkBox)
            result.checkBoxChecked = *s.checkBox;
    }
    return result;
}
