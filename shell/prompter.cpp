#include "prompter.h"

#include "messageboxprompter.h"

namespace {
Prompter* g_installed = nullptr;
}

Prompter* Prompter::current()
{
    static MessageBoxPrompter messageBoxes;
    return g_installed ? g_installed : &messageBoxes;
}

Prompter* Prompter::install(Prompter* prompter)
{
    Prompter* previous = g_installed;
    g_installed = prompter;
    return previous;
}
