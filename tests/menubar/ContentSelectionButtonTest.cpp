/*
 * Drives a ContentSelectionButton built on the view-model fixture: its title and symbol for each
 * stored mode and kind of selection, clicks on its main part and chevron, the mode dropdown and
 * hover highlighting. Clicks go through QTest onto the header widget. Hover moves the real X
 * pointer with xdotool. The mode is kept in the fixture's defaults under one key.
 */
#include "control/ViewModelFixture.h"
#include "menubar/ContentSelectionButton.h"
#include "menubar/DeviceRow.h"
#include "menubar/ExpandableBody.h"

#include <QProcess>
#include <QVariantAnimation>

using namespace ravelt;

namespace {

// The key the button reads its mode from and writes a chosen mode to.
const QString modeKey = QStringLiteral("contentSelectionMode");

struct ContentSelectionButtonTest : test::ViewModelFixture {
    // Counts calls of the dismiss callback handed to the button.
    int dismissals = 0;
    std::unique_ptr<ContentSelectionButton> button;

    void SetUp() override
    {
        test::ViewModelFixture::SetUp();
        button = std::make_unique<ContentSelectionButton>(*viewModel, [this] { ++dismissals; });
        button->setFixedWidth(320);
        button->move(60, 60);
        button->show();
        // The clicks and grabs that follow need a mapped window.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(button.get()));
    }

    void TearDown() override
    {
        // The button goes first, before the fixture tears down the view model it was built on.
        button.reset();
        test::ViewModelFixture::TearDown();
    }

    // Clicks land on the header at the centre of each part's rectangle, used as header
    // coordinates.
    void clickMain() { QTest::mouseClick(header(), Qt::LeftButton, {}, button->mainPartRect().center()); }
    void clickChevron() { QTest::mouseClick(header(), Qt::LeftButton, {}, button->chevronRect().center()); }
    QWidget* header() const { return button->header(); }

    // Takes a point in button coordinates; the test fails if xdotool does.
    void movePointer(QPoint buttonLocal)
    {
        const QPoint global = button->mapToGlobal(buttonLocal);
        ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", QString::number(global.x()), QString::number(global.y())}), 0);
    }
};

} // namespace

TEST_F(ContentSelectionButtonTest, TitleAndSymbolFollowTheStoredModeAndTheKindOfSelection)
{
    struct Case {
        const char* selection;
        std::optional<QString> stored;
        const char* title;
        const char* symbol;
    };
    // The cases run in order, and the selection changes only when a case names another kind, so
    // each kind is set up once. A stored "bogus" behaves like no stored mode in every case here.
    const Case cases[] = {
        {"none", std::nullopt, "Pick Content...", "macwindow"},
        {"none", "selectArea", "Select Area...", "rectangle.dashed"},
        {"none", "bogus", "Pick Content...", "macwindow"},
        {"picked", std::nullopt, "Change Content...", "macwindow"},
        {"picked", "selectArea", "Select Area...", "rectangle.dashed"},
        {"picked", "bogus", "Change Content...", "macwindow"},
        {"area", std::nullopt, "Pick Content...", "macwindow"},
        {"area", "selectArea", "Change Area...", "rectangle.dashed"},
        {"area", "pickContent", "Pick Content...", "macwindow"},
    };
    QString selection = "none";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.selection) + " / " + c.stored.value_or("nothing").toStdString());
        if (selection != c.selection) {
            selection = c.selection;
            // The starting "none" needs no setup; any other kind but "picked" is made by drawing
            // an area on the test display.
            if (selection == "picked") {
                choosePickerContent();
            } else {
                nextArea = areaOnTestDisplay(Rect(10, 10, 20, 20));
                QCoro::waitFor(viewModel->startAreaSelection());
                ASSERT_TRUE(viewModel->selectedSourceRect().has_value());
            }
        }
        if (c.stored)
            defaults.setString(modeKey, *c.stored);
        else
            defaults.removeObject(modeKey);
        button->refresh(); // written behind the button's back
        EXPECT_EQ(button->selectionButtonTitle(), c.title);
        EXPECT_EQ(button->modeSymbol(), c.symbol);
        // hasSelection holds only where the title says "Change". An area with "pickContent" stored
        // counts as no selection.
        EXPECT_EQ(button->hasSelection(), QString(c.title).startsWith("Change"));
    }
}

TEST_F(ContentSelectionButtonTest, ASelectionMadeElsewhereShowsAtOnce)
{
    EXPECT_EQ(button->selectionButtonTitle(), "Pick Content...");
    const QImage before = header()->grab().toImage();
    choosePickerContent();
    EXPECT_EQ(button->selectionButtonTitle(), "Change Content...");
    // The badge turns blue.
    const QColor badge = header()->grab().toImage().pixelColor(12 + 3, header()->height() / 2);
    EXPECT_GT(badge.blue(), badge.red() + 80);
    EXPECT_NE(header()->grab().toImage(), before);
}

TEST_F(ContentSelectionButtonTest, TheMainPartOpensThePickerOrDismissesThePanelAndDrawsAnArea)
{
    // In the default mode the main part presents the picker and leaves the panel open.
    clickMain();
    EXPECT_EQ(capture.picker->presentCount, 1);
    EXPECT_EQ(capture.picker->activeChanges.last(), true);
    EXPECT_EQ(dismissals, 0);
    EXPECT_EQ(areaPresentations, 0);

    button->setMode(ContentSelectionMode::selectArea);
    clickMain();
    // The panel goes first; the area selection starts afterwards, from the event loop.
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(areaPresentations, 0);
    // QTRY_COMPARE runs the event loop until the queued area selection starts.
    QTRY_COMPARE(areaPresentations, 1);
    EXPECT_EQ(capture.picker->presentCount, 1);

    // Disabled by the window during a recording, neither part reacts.
    button->setEnabled(false);
    clickMain();
    clickChevron();
    // The short wait lets any queued reaction run before counting.
    QTest::qWait(50);
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(areaPresentations, 1);
    EXPECT_FALSE(button->isDropdownExpanded());
}

TEST_F(ContentSelectionButtonTest, TheChevronOpensTheModeListWhereAChoiceIsStoredAndClosesIt)
{
    ContentFilterRef picked = choosePickerContent();
    QVariantAnimation* animation = button->dropdown()->animation();
    clickChevron();
    EXPECT_TRUE(button->isDropdownExpanded());
    // With the animation paused and its time set by hand, the angle is exact: at 100 the chevron
    // is about 45 degrees, at 200 it is 90.
    animation->pause();
    animation->setCurrentTime(100);
    EXPECT_NEAR(button->chevronAngle(), 45.0, 0.5);
    animation->setCurrentTime(200);
    EXPECT_EQ(button->chevronAngle(), 90.0);
    QTRY_VERIFY(button->modeRows()[1]->isVisible());

    const QList<DeviceRow*> rows = button->modeRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->name(), "Pick Content");
    EXPECT_EQ(rows[0]->icon(), "macwindow");
    EXPECT_TRUE(rows[0]->isSelected());
    EXPECT_EQ(rows[1]->name(), "Select Area");
    EXPECT_EQ(rows[1]->icon(), "rectangle.dashed");
    EXPECT_FALSE(rows[1]->isSelected());

    QTest::mouseClick(rows[1], Qt::LeftButton);
    EXPECT_EQ(defaults.string(modeKey), "selectArea");
    EXPECT_FALSE(button->isDropdownExpanded());
    EXPECT_EQ(button->selectionButtonTitle(), "Select Area...");
    EXPECT_TRUE(rows[1]->isSelected());
    // Choosing a mode neither changes the selection nor starts anything.
    EXPECT_EQ(viewModel->selectedContentFilter(), picked);
    EXPECT_EQ(capture.picker->presentCount, 0);
    EXPECT_EQ(areaPresentations, 0);
    // The list stops counting as expanded at once but stays visible while it closes, so the test
    // waits for it to hide before checking the chevron.
    QTRY_VERIFY(!button->dropdown()->isVisible());
    EXPECT_EQ(button->chevronAngle(), 0.0);

    // The mode already chosen still closes the list; a stored text that names no mode is replaced.
    defaults.setString(modeKey, "bogus");
    button->refresh();
    clickChevron();
    // Waits for the opening to finish, so the click hits a fully shown row.
    QTRY_COMPARE(button->dropdown()->progress(), 1.0);
    QTest::mouseClick(rows[0], Qt::LeftButton);
    EXPECT_EQ(defaults.string(modeKey), "pickContent");
    EXPECT_FALSE(button->isDropdownExpanded());
    // The title is "Change Content..." again because the picked content is still selected.
    EXPECT_EQ(button->selectionButtonTitle(), "Change Content...");

    // Twice on the chevron: open and closed again.
    clickChevron();
    clickChevron();
    EXPECT_FALSE(button->isDropdownExpanded());
}

TEST_F(ContentSelectionButtonTest, EitherPartHoveredHighlightsTheWholeHeader)
{
    // Starts from a point that the next line confirms is off the button.
    movePointer(QPoint(160, 200));
    QTRY_VERIFY(!button->underMouse());
    const auto highlighted = [&] {
        const QImage image = header()->grab().toImage();
        // The highlight shows as a difference between two pixels near the header's top-left
        // corner.
        return image.pixelColor(6, 2) != image.pixelColor(2, 2);
    };
    EXPECT_FALSE(highlighted());
    movePointer(button->mainPartRect().center());
    QTRY_VERIFY(button->isMainHovered());
    EXPECT_FALSE(button->isChevronHovered());
    EXPECT_TRUE(highlighted());
    movePointer(button->chevronRect().center());
    QTRY_VERIFY(button->isChevronHovered());
    EXPECT_FALSE(button->isMainHovered());
    EXPECT_TRUE(highlighted());
    // Leaving both parts clears the highlight again.
    movePointer(QPoint(160, 200));
    QTRY_VERIFY(!button->isChevronHovered());
    EXPECT_FALSE(highlighted());
}
