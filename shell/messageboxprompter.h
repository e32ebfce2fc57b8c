#pragma once

#include "prompter.h"

// Asks through a modal QMessageBox; needs a QApplication. Main thread only.
class MessageBoxPrompter : public Prompter
{
public:
    PromptAnswer ask(const Prompt& prompt) override;
};
