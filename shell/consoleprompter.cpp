#include "consoleprompter.h"

PromptAnswer ConsolePrompter::ask(const Prompt& prompt)
{
    const QString heading = prompt.title.isEmpty() ? QStringLiteral("Message") : prompt.title;
    std::fprintf(m_stream, "%s: %s\n", qPrintable(heading), qPrintable(prompt.text.trimmed()));
    std::fflush(m_stream);
    PromptAnswer answer;
    answer.checkBoxChecked = prompt.checkBoxChecked;
    return answer;
}
