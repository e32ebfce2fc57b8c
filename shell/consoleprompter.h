#pragma once

#include "prompter.h"

#include <cstdio>

// For runs where nobody can answer a message box (tests, checks, a virtual
// display): writes each prompt's title and text to a stream (standard error
// by default) and answers as if the box had been closed without a button, so
// every question takes its "leave things as they are" path. Main thread only.
class ConsolePrompter : public Prompter
{
public:
    explicit ConsolePrompter(std::FILE* stream = stderr) : m_stream(stream) {}

    PromptAnswer ask(const Prompt& prompt) override;

private:
    std::FILE* m_stream;
};
