#include "messageboxprompter.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QPushButton>

PromptAnswer MessageBoxPrompter::ask(const Prompt& prompt)
{
    PromptAnswer answer;
    answer.checkBoxChecked = prompt.checkBoxChecked;

    QMessageBox box(prompt.icon, prompt.title, prompt.text, QMessageBox::NoButton, prompt.parent);
    QList<QAbstractButton*> buttons;
    for (const PromptButton& b : prompt.buttons)
        buttons << box.addButton(b.text, b.role);
    if (!buttons.isEmpty())
        box.setDefaultButton(qobject_cast<QPushButton*>(buttons.first()));
    if (prompt.stayOnTop)
        box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
    if (!prompt.checkBoxText.isEmpty()) {
        auto* checkBox = new QCheckBox(prompt.checkBoxText, &box);
        if (!prompt.checkBoxStyle.isEmpty())
            checkBox->setStyleSheet(prompt.checkBoxStyle);
        checkBox->setChecked(prompt.checkBoxChecked);
        QObject::connect(checkBox, &QCheckBox::toggled, &box, [&answer](bool on) { answer.checkBoxChecked = on; });
        box.setCheckBox(checkBox);
    }

    box.exec();
    // Escape and the title bar "press" the box's escape button (its reject or
    // no button, or its only one), which is what the callers expect.
    answer.button = int(buttons.indexOf(box.clickedButton()));
    return answer;
}
