/*
 * Drives the real QMessageBox dialogs from AppHelper the way a user would. Each test first arms
 * whenShown, then calls a dialog function that blocks until the box is dismissed. A timer polls
 * every 10 ms for the active modal message box and acts on it once. After the box closes, the test
 * checks the return value and whatever the action captured. whenShown must come before the dialog
 * call, because nothing after that call runs until the box is gone.
 */
#include "apphelper.h"
#include "messageboxprompter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

// The real message boxes, driven the way a user would (offscreen).
class TestMessageBoxPrompter : public QObject
{
    Q_OBJECT

    // Acts on the modal box as soon as it shows; records what it saw.
    void whenShown(std::function<void(QMessageBox*)> act)
    {
        // The timer is owned by the test object and deletes itself after its first hit, so one
        // arming acts on exactly one box.
        auto* poll = new QTimer(this);
        poll->setInterval(10);
        connect(poll, &QTimer::timeout, this, [poll, act] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Ticks are skipped until a visible message box is the active modal widget.
            if (!box || !box->isVisible())
                return;
            poll->stop();
            poll->deleteLater();
            act(box);
        });
        poll->start();
    }

    static void pressEscape(QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }

private slots:
    // With two custom buttons the box adds Cancel. Escape chooses Cancel, which is returned as -1.
    // The first custom button is the default, and the box stays on top.
    void escapeOnThreeButtonsIsCancel()
    {
        QStringList texts;
        QString defaultText;
        bool onTop = false;
        whenShown([&](QMessageBox* box) {
            for (QAbstractButton* b : box->buttons())
                texts << b->text();
            defaultText = box->defaultButton() ? box->defaultButton()->text() : QString();
            onTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            pressEscape(box);
        });
        QCOMPARE(AppHelper::confirmDialogWithCancel("Title", "Text", QMessageBox::Question, {"A", "B"}), -1);
        QCOMPARE(texts.size(), 3);
        QVERIFY(texts.contains("A") && texts.contains("B") && texts.contains("Cancel"));
        QCOMPARE(defaultText, QStringLiteral("A"));
        QVERIFY(onTop);
    }

    void clickingTheSecondButtonDeclines()
    {
        // The button labelled No makes confirmDialog return false; clicking the default button
        // makes it return true.
        whenShown([](QMessageBox* box) {
            for (QAbstractButton* b : box->buttons()) {
                if (b->text() == QLatin1String("No"))
                    b->click();
            }
        });
        QVERIFY(!AppHelper::confirmDialog("Title", "Text"));
        whenShown([](QMessageBox* box) { box->defaultButton()->click(); });
        QVERIFY(AppHelper::confirmDialog("Title", "Text"));
    }

    // The check box's state is written back even when Escape dismisses the dialog, which then
    // returns false. The style sheet passed in is applied to the check box.
    void checkBoxStateSurvivesEscape()
    {
        QString style;
        whenShown([&style](QMessageBox* box) {
            QVERIFY(box->checkBox());
            style = box->checkBox()->styleSheet();
            box->checkBox()->setChecked(true);
            pressEscape(box);
        });
        bool state = false;
        QVERIFY(!AppHelper::confirmDialogWithCheckBox("Title", "Text", "Do not show", &state, "font-size: 12px"));
        QVERIFY(state);
        QCOMPARE(style, QStringLiteral("font-size: 12px"));
    }

    // Escape accepts a one-button box, so infoDialogWithCheckBox returns true. An empty check box
    // text means no check box, so state keeps its earlier value, true.
    void oneButtonBoxIsAcceptedByEscape()
    {
        int buttons = 0;
        whenShown([&buttons](QMessageBox* box) {
            buttons = int(box->buttons().size());
            QVERIFY(!box->checkBox()); // no text, no check box
            pressEscape(box);
        });
        bool state = true;
        QVERIFY(AppHelper::infoDialogWithCheckBox("Title", "Text", QString(), &state));
        QCOMPARE(buttons, 1);
        QVERIFY(state);
    }
};

QTEST_MAIN(TestMessageBoxPrompter)
#include "tst_messageboxprompter.moc"
