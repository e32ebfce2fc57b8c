#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>

class QWidget;

// One button of a prompt, in the order shown; the first is the default.
struct PromptButton
{
    QString text;
    QMessageBox::ButtonRole role = QMessageBox::YesRole;
};

// Everything a message box shows. A check box is present when checkBoxText
// is not empty.
struct Prompt
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<PromptButton> buttons; // empty: the framework's own default button
    bool stayOnTop = false;
    QString checkBoxText;
    QString checkBoxStyle;
    bool checkBoxChecked = false;
    QWidget* parent = nullptr;
};

// What the user did: the index of the button pressed (-1 when the prompt was
// closed without one, by Escape or the title bar) and the check box's final
// state.
struct PromptAnswer
{
    int button = -1;
    bool checkBoxChecked = false;
};

// The one way the shell asks the user something. The application uses modal
// message boxes (MessageBoxPrompter); tests install scripted answers.
// Main thread only.
class Prompter
{
public:
    virtual ~Prompter() = default;

    // Shows the prompt and returns when the user has answered.
    virtual PromptAnswer ask(const Prompt& prompt) = 0;

    // The prompter in use: the one installed last, else message boxes.
    static Prompter* current();
    // Installs a prompter (nullptr: back to message boxes); returns the
    // previous one so that it can be put back.
    static Prompter* install(Prompter* prompter);
};
