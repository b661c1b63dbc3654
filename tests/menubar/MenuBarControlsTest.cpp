/*
 * Drives the menu-bar controls in a real shown window 320 px wide: an expandable picker bound to a
 * Fruit value, an expandable section, and toggle rows. The fixture's binding reads from stored and
 * logs every write in writes, so tests can check what a click wrote and how often. Each test adds
 * its widgets to layout first and then calls showHost. openFully clicks the header when needed and
 * waits for the body's animation to finish. The hover test moves the X server's real pointer with
 * xdotool, so it needs both on hand.
 */
#include "menubar/ExpandableBody.h"
#include "menubar/ExpandableHeader.h"
#include "menubar/MenuBarExpandablePicker.h"
#include "menubar/MenuBarExpandableSection.h"
#include "menubar/MenuBarToggle.h"
#include "menubar/PickerOptionRow.h"
#include "menubar/ToggleSwitch.h"

#include <QApplication>
#include <QEnterEvent>
#include <QProcess>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <gtest/gtest.h>

using namespace ravelt;

namespace {

// Used as the picker's value type; fruitOptions marks plum and quince disabled.
enum class Fruit { apple, pear, plum, quince };

// The real pointer of the X server, moved with XTEST.
void movePointerTo(const QWidget* widget, QPoint local)
{
    const QPoint global = widget->mapToGlobal(local);
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                                {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())}),
              0);
}

struct MenuBarControlsTest : ::testing::Test {
    QWidget host;
    QVBoxLayout* layout = new QVBoxLayout(&host);
    // Starts at pear, so a new picker's header shows "Pear".
    Fruit stored = Fruit::pear;
    QList<Fruit> writes;

    Binding<Fruit> fruitBinding()
    {
        // The setter logs every write, a repeat of the current value included, which lets a test
        // see the chosen option written again.
        return {[this] { return stored; }, [this](const Fruit& fruit) {
                    stored = fruit;
                    writes.append(fruit);
                }};
    }

    QList<PickerOption<Fruit>> fruitOptions()
    {
        // The third field disables an option and the fourth is its message: plum gets both, quince
        // only the flag.
        return {{Fruit::apple, "Apple"},
                {Fruit::pear, "Pear"},
                {Fruit::plum, "Plum", true, QStringLiteral("Out of season")},
                {Fruit::quince, "Quince", true}};
    }

    void SetUp() override
    {
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // The host is 320 px wide and later resized to 600 px tall. The point (160, 590) that the
        // hover test uses therefore lies in the stretch below all rows.
        host.setFixedWidth(320);
        host.move(40, 40);
    }

    void showHost()
    {
        // The stretch is appended after the widgets, which keeps the rows at the top at their
        // hinted heights, so widgets added after this call would land below it.
        layout->addStretch();
        host.resize(320, 600);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    }

    static void openFully(ExpandableControl* control)
    {
        if (!control->isExpanded())
            QTest::mouseClick(control->header(), Qt::LeftButton);
        // Polls until the body's progress reaches 1.0, that is, until the expand animation has
        // finished.
        QTRY_COMPARE(control->body()->progress(), 1.0);
    }
};

} // namespace

TEST_F(MenuBarControlsTest, PickerShowsTheChosenLabelAndRowsWithTheirDisabledMessages)
{
    auto* picker = new MenuBarExpandablePicker<Fruit>("Fruit", fruitBinding(), fruitOptions());
    layout->addWidget(picker);
    showHost();

    EXPECT_EQ(picker->header()->valueText(), "Pear");
    EXPECT_FALSE(picker->isExpanded());
    EXPECT_FALSE(picker->body()->isVisible());
    openFully(picker);

    const QList<PickerOptionRow*> rows = picker->optionRows();
    ASSERT_EQ(rows.size(), 4);
    struct Expected {
        const char* label;
        bool selected;
        bool disabled;
        std::optional<QString> message;
    };
    const Expected expected[] = {{"Apple", false, false, std::nullopt},
                                 {"Pear", true, false, std::nullopt},
                                 {"Plum", false, true, "Out of season"},
                                 {"Quince", false, true, std::nullopt}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].label);
        EXPECT_TRUE(rows[i]->isVisible());
        EXPECT_EQ(rows[i]->label(), expected[i].label);
        EXPECT_EQ(rows[i]->isSelected(), expected[i].selected);
        EXPECT_EQ(rows[i]->isRowDisabled(), expected[i].disabled);
        EXPECT_EQ(rows[i]->shownMessage(), expected[i].message);
    }
    // The message takes a second line.
    EXPECT_GT(rows[2]->height(), rows[3]->height());

    // An enabled option never shows its message.
    QList<PickerOption<Fruit>> options = fruitOptions();
    options[0].disabledMessage = QStringLiteral("Never shown");
    picker->setOptions(options);
    // Compares the row pointers taken before setOptions, so it relies on the same four rows being
    // kept.
    EXPECT_EQ(rows[0]->shownMessage(), std::nullopt);

    // A value that matches no option: no text in the header, no check mark; choosing works.
    stored = static_cast<Fruit>(99);
    picker->refresh();
    EXPECT_EQ(picker->header()->valueText(), QString());
    for (PickerOptionRow* row : rows)
        EXPECT_FALSE(row->isSelected());
    // Even with no matching option, a click on apple still writes it and updates the header.
    QTest::mouseClick(rows[0], Qt::LeftButton);
    EXPECT_EQ(writes, QList<Fruit>{Fruit::apple});
    EXPECT_EQ(picker->header()->valueText(), "Apple");
}

TEST_F(MenuBarControlsTest, ChoosingWritesAndCollapsesButADisabledRowIgnoresTheClick)
{
    auto* picker = new MenuBarExpandablePicker<Fruit>("Fruit", fruitBinding(), fruitOptions());
    layout->addWidget(picker);
    showHost();
    openFully(picker);

    // Row 2 is plum, which is disabled: no write, and the list stays fully open.
    QTest::mouseClick(picker->optionRows()[2], Qt::LeftButton);
    EXPECT_TRUE(writes.isEmpty());
    EXPECT_TRUE(picker->isExpanded());
    EXPECT_EQ(picker->body()->progress(), 1.0);

    // The option already chosen is written again, and the list closes.
    QTest::mouseClick(picker->optionRows()[1], Qt::LeftButton);
    EXPECT_EQ(writes, QList<Fruit>{Fruit::pear});
    EXPECT_FALSE(picker->isExpanded());
    QTRY_VERIFY(!picker->body()->isVisible());
    EXPECT_EQ(picker->header()->chevronAngle(), 0.0);
}

TEST_F(MenuBarControlsTest, ExpandAndCollapseRevealTheRowsAndTurnTheChevronTogether)
{
    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->addWidget(new MenuBarToggle("One", {[] { return true; }, [](const bool&) {}}));
    contentLayout->addWidget(new MenuBarToggle("Two", {[] { return false; }, [](const bool&) {}}));
    auto* section = new MenuBarExpandableSection("Group", content);
    layout->addWidget(section);
    showHost();

    QVariantAnimation* animation = section->body()->animation();
    // All the times set below are fractions of this 200 ms.
    EXPECT_EQ(animation->duration(), 200);
    const int fullHeight = section->body()->content()->sizeHint().height();
    // A body over 40 px tall makes the half-height check, with its 1 px tolerance, meaningful.
    ASSERT_GT(fullHeight, 40);

    QTest::mouseClick(section->header(), Qt::LeftButton);
    EXPECT_TRUE(section->isExpanded());
    // Pausing lets the test step the animation by hand with setCurrentTime.
    animation->pause();
    animation->setCurrentTime(100);
    // Halfway through the ease-in-out curve, both are half way.
    EXPECT_NEAR(section->header()->chevronAngle(), 45.0, 0.5);
    // At 100 of 200 ms the symmetric ease-in-out gives progress 0.5. Both the 90° chevron and the
    // body height follow it, giving 45° and half the content height.
    EXPECT_NEAR(section->body()->sizeHint().height(), fullHeight / 2.0, 1.0);
    // A quarter of the time covers less than a quarter of the way: the curve eases in.
    animation->setCurrentTime(50);
    // At 50 ms an eased-in curve is below 0.25 progress, so the angle stays under 90 × 0.25 =
    // 22.5°.
    EXPECT_LT(section->header()->chevronAngle(), 22.5);
    animation->setCurrentTime(200);
    EXPECT_EQ(section->header()->chevronAngle(), 90.0);
    QTRY_COMPARE(section->body()->height(), fullHeight);
    EXPECT_TRUE(content->isVisible());

    QTest::mouseClick(section->header(), Qt::LeftButton);
    EXPECT_FALSE(section->isExpanded());
    animation->pause();
    animation->setCurrentTime(100);
    EXPECT_NEAR(section->header()->chevronAngle(), 45.0, 0.5);
    // While collapsing, the body stays visible and is hidden only once the animation reaches its
    // end.
    EXPECT_TRUE(section->body()->isVisible());
    animation->setCurrentTime(200);
    EXPECT_EQ(section->header()->chevronAngle(), 0.0);
    EXPECT_FALSE(section->body()->isVisible());

    // Reversed half way, it turns back from where it is.
    QTest::mouseClick(section->header(), Qt::LeftButton);
    animation->pause();
    animation->setCurrentTime(100);
    QTest::mouseClick(section->header(), Qt::LeftButton);
    // Reversing at 0.5 starts the new run from the current progress instead of jumping to the
    // other end.
    EXPECT_NEAR(animation->startValue().toReal(), 0.5, 0.01);
    QTRY_VERIFY(!section->body()->isVisible());
}

TEST_F(MenuBarControlsTest, HoverHighlightsOnlyRowsThatCanBeUsed)
{
    auto* picker = new MenuBarExpandablePicker<Fruit>("Fruit", fruitBinding(), fruitOptions());
    auto* toggle = new MenuBarToggle("Switch", {[] { return false; }, [](const bool&) {}});
    auto* disabledToggle = new MenuBarToggle("Disabled switch", {[] { return false; }, [](const bool&) {}});
    disabledToggle->setRowDisabled(true);
    layout->addWidget(picker);
    layout->addWidget(toggle);
    layout->addWidget(disabledToggle);
    showHost();
    openFully(picker);

    // The highlight sits 4 px in from the edges: a pixel 6 px in shows it, one 2 px in never.
    auto highlighted = [](QWidget* row) {
        const QImage image = row->grab().toImage();
        // Pixels 6 px and 2 px in from the left, both at mid-height, differ only while the inset
        // highlight is drawn.
        return image.pixelColor(6, row->height() / 2) != image.pixelColor(2, row->height() / 2);
    };
    struct Case {
        const char* what;
        QWidget* row;
        bool highlight;
    };
    const Case cases[] = {{"enabled option", picker->optionRows()[0], true},
                          {"disabled option", picker->optionRows()[2], false},
                          {"header", picker->header(), true},
                          {"switch row", toggle, true},
                          {"disabled switch row", disabledToggle, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(highlighted(c.row));
        // The pointer goes to a third of the row's width, away from the switch at the right.
        movePointerTo(c.row, QPoint(c.row->width() / 3, c.row->height() / 2));
        QTRY_VERIFY(c.row->underMouse());
        EXPECT_EQ(highlighted(c.row), c.highlight);
        // Moving the pointer to the empty stretch clears underMouse before the next case.
        movePointerTo(&host, QPoint(160, 590));
        QTRY_VERIFY(!c.row->underMouse());
        EXPECT_FALSE(highlighted(c.row));
    }
}

TEST_F(MenuBarControlsTest, OnlyTheSwitchTogglesAndADisabledGroupDrawsTheRowFaintWithoutHover)
{
    bool value = false;
    int writesCount = 0;
    auto* group = new QWidget;
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->setContentsMargins(0, 0, 0, 0);
    auto* toggle = new MenuBarToggle("Capture", {[&] { return value; }, [&](const bool& on) {
                                                     value = on;
                                                     ++writesCount;
                                                 }});
    groupLayout->addWidget(toggle);
    layout->addWidget(group);
    showHost();

    // The click at x = 20 lands on the label, not the switch, so nothing is written.
    QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(20, toggle->height() / 2));
    EXPECT_EQ(writesCount, 0);
    QTest::mouseClick(toggle->toggleSwitch(), Qt::LeftButton);
    EXPECT_TRUE(value);
    EXPECT_TRUE(toggle->isOn());

    // The label region spans from the row's left edge up to the switch's x position.
    const QRect label(0, 0, toggle->toggleSwitch()->x(), toggle->height());
    // Returns the lowest lightness in the label region, which is taken as the text's own shade.
    const auto darkest = [&] {
        const QImage image = toggle->grab(label).toImage();
        int lightness = 255;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                lightness = std::min(lightness, image.pixelColor(x, y).lightness());
        return lightness;
    };
    const QImage before = toggle->grab(label).toImage();
    const int fullText = darkest();
    // Disabled with its group (during a recording): faint, and the pointer over it shows nothing.
    group->setEnabled(false);
    // With its group disabled, the text must be more than 60 lightness levels paler.
    EXPECT_GT(darkest(), fullText + 60);
    QTest::mouseClick(toggle->toggleSwitch(), Qt::LeftButton);
    EXPECT_TRUE(value);
    // The switch ignores the click while its group is disabled: value stays true and the count
    // stays at 1.
    EXPECT_EQ(writesCount, 1);
    QEnterEvent enter(QPointF(20, 5), QPointF(20, 5), toggle->mapToGlobal(QPointF(20, 5)));
    // Sending synthetic enter and leave events gives hover without moving the real pointer.
    // Identical grabs before and after the leave show that hover draws nothing while disabled.
    QApplication::sendEvent(toggle, &enter);
    const QImage disabledHovered = toggle->grab(label).toImage();
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(toggle, &leave);
    EXPECT_EQ(toggle->grab(label).toImage(), disabledHovered);
    group->setEnabled(true);
    // Re-enabling the group must restore the exact pixels captured before it was disabled.
    EXPECT_EQ(toggle->grab(label).toImage(), before);

    // Its own disabled flag greys the label.
    toggle->setRowDisabled(true);
    // The row's own disabled flag changes how the label is drawn and also disables the switch.
    EXPECT_NE(toggle->grab(label).toImage(), before);
    EXPECT_FALSE(toggle->toggleSwitch()->isEnabled());
}
