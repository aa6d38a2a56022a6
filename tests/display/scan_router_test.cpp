// A barcode scan lands in the station's input field whichever widget has the keyboard, while a
// person's typing stays where it was typed; Enters that come with a scan start nothing twice.
// The router's clock is driven by the test: each key press advances it by the given gap.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <string>

#include "display/scan_router.h"

namespace {

struct Fixture {
    QWidget window;
    QLineEdit* field = new QLineEdit(&window);
    QLineEdit* other = new QLineEdit(&window);
    qint64 now = 1000;
    bool busy = false;
    QStringList scans;
    QStringList duringRun;
    int enters = 0;
    ScanRouter router{{
        [this] { return static_cast<QWidget*>(field); },
        [this] { return busy; },
        [this](const QString& scan) { scans << scan; },
        [this](const QString& scan) { duringRun << scan; },
        [this] { return now; },
    }};

    Fixture() {
        QObject::connect(field, &QLineEdit::returnPressed, [this] { ++enters; });
    }
    void type(QWidget* to, const QString& text, qint64 gapMs) {
        for (const QChar c : text) {
            now += gapMs;
            QTest::keyClick(to, c.toLatin1());
        }
    }
    void enter(QWidget* to, qint64 gapMs) {
        now += gapMs;
        QTest::keyClick(to, Qt::Key_Return);
    }
};

TEST(ScanRouter, AScanTowardsAnotherWidgetGoesToTheRouterNotThere) {
    Fixture f;
    f.type(f.other, "PL-24-0001", 5);
    f.enter(f.other, 5);
    EXPECT_EQ(f.scans, QStringList{"PL-24-0001"});
    EXPECT_EQ(f.other->text(), "");
}

// A file name typed fast into a modal window (History's "Save result log as PDF" dialog, a print
// dialog) is that window's text, never a scan; a password field keeps its keys the same way.
TEST(ScanRouter, AModalWindowOrAPasswordFieldKeepsItsKeys) {
    Fixture f;
    QWidget dialog;
    dialog.setWindowModality(Qt::ApplicationModal);
    auto* name = new QLineEdit(&dialog);
    f.type(name, "fail_PL-24-1009.pdf", 5);
    f.enter(name, 5);
    EXPECT_EQ(name->text(), "fail_PL-24-1009.pdf");
    QLineEdit password(&f.window);
    password.setEchoMode(QLineEdit::Password);
    f.type(&password, "PL-24-0002", 5);
    f.enter(&password, 5);
    EXPECT_EQ(password.text(), "PL-24-0002");
    EXPECT_TRUE(f.scans.isEmpty()) << f.scans.join(',').toStdString();
}

// One key late (the machine was busy for a moment) does not split a scan.
TEST(ScanRouter, OneLateKeyKeepsTheScanWhole) {
    Fixture f;
    f.type(f.other, "PL-24", 5);
    f.type(f.other, "-", 90);
    f.type(f.other, "0002", 5);
    f.enter(f.other, 5);
    EXPECT_EQ(f.scans, QStringList{"PL-24-0002"});
    EXPECT_EQ(f.other->text(), "");
}

// A scanner types a capital as Shift and the letter; the Shift belongs to the burst.
TEST(ScanRouter, ShiftBetweenTheCharactersKeepsTheBurstWhole) {
    Fixture f;
    for (const char c : std::string("SN-7")) {
        f.now += 2;
        if (c >= 'A' && c <= 'Z') {
            QTest::keyPress(f.other, Qt::Key_Shift);
        }
        QTest::keyClick(f.other, c);
        if (c >= 'A' && c <= 'Z') {
            QTest::keyRelease(f.other, Qt::Key_Shift);
        }
    }
    f.enter(f.other, 2);
    EXPECT_EQ(f.scans, QStringList{"SN-7"});
    EXPECT_EQ(f.other->text(), "");
}

TEST(ScanRouter, APersonTypingKeepsTheText) {
    Fixture f;
    f.type(f.other, "abc", 200);
    f.router.Release();  // what the release timer does when no Enter follows
    EXPECT_EQ(f.other->text(), "abc");
    EXPECT_TRUE(f.scans.isEmpty());
    // Brisk typing is held for a moment, but its pace is no scanner's: it lands where typed.
    f.type(f.other, "xy", 100);
    f.enter(f.other, 100);
    EXPECT_EQ(f.other->text(), "abcxy");
    EXPECT_TRUE(f.scans.isEmpty());
    f.other->setText("abc");
    // A slow Enter after slow typing is the widget's own Enter.
    f.type(f.other, "d", 200);
    f.enter(f.other, 300);
    EXPECT_EQ(f.other->text(), "abcd");
    EXPECT_TRUE(f.scans.isEmpty());
}

TEST(ScanRouter, TheFieldTakesTypingAsItIsAndRepeatedEntersOnce) {
    Fixture f;
    f.type(f.field, "SN-1", 5);
    f.enter(f.field, 5);
    f.enter(f.field, 3);   // the LF after a CR
    f.enter(f.field, 60);  // a double press
    EXPECT_EQ(f.field->text(), "SN-1");
    EXPECT_EQ(f.enters, 1);
    f.enter(f.field, 1000);  // a deliberate Enter later counts
    EXPECT_EQ(f.enters, 2);
    // An LF alone, as a scanner set to end with LF sends it, is an Enter too.
    f.now += 1000;
    QKeyEvent linefeed(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("\n"));
    QApplication::sendEvent(f.field, &linefeed);
    EXPECT_EQ(f.enters, 3);
}

TEST(ScanRouter, DuringARunAScanIsHandedOverAndNothingIsTyped) {
    Fixture f;
    f.busy = true;
    f.type(f.field, "SN-2", 5);
    f.enter(f.field, 5);
    f.enter(f.field, 400);  // an Enter alone during a run: nothing
    f.type(f.other, "SN-3", 5);
    f.enter(f.other, 5);
    EXPECT_EQ(f.duringRun, (QStringList{"SN-2", "SN-3"}));
    EXPECT_EQ(f.field->text(), "");
    EXPECT_EQ(f.other->text(), "");
    EXPECT_EQ(f.enters, 0);
    EXPECT_TRUE(f.scans.isEmpty());
}

}  // namespace
