/*
 * Checks the values built by the onboarding and access configuration types: the tray-utility page
 * list, the website fallback and the app's own shared configuration. menuBarUtility is called with
 * and without its optional show-tray callback and extra pages. The tests compare step ids, titles
 * and details, and whether each step has an action. The app configuration is checked for being one
 * shared instance with fixed wording.
 */
#include "windows/UlvinAccessConfiguration.h"

#include <gtest/gtest.h>

namespace ravelt {
namespace {

// Collects step ids in order, so a whole page list can be compared in one assertion.
QStringList idsOf(const UlvinOnboardingConfiguration& onboarding)
{
    QStringList ids;
    for (const auto& step : onboarding.steps)
        ids.append(step.id);
    return ids;
}

TEST(UlvinAccessConfigurationTest, TrayUtilityPages)
{
    const auto plain = UlvinOnboardingConfiguration::menuBarUtility("Pika", "Sub", "Purpose", "First", "First detail");
    // Without a callback or extras there are four fixed pages, and the loop below checks that none
    // offers a button.
    EXPECT_EQ(idsOf(plain), (QStringList{"installed", "find-it", "first-action", "done"}));
    // The step id is streamed so that a failure names the page.
    for (const auto& step : plain.steps)
        EXPECT_FALSE(step.hasAction()) << step.id.toStdString();
    EXPECT_EQ(plain.steps[0].title, QStringLiteral("Pika is installed"));
    EXPECT_EQ(plain.steps[1].detail, QStringLiteral("Pika lives in your tray — look for its icon near the clock."));
    EXPECT_EQ(plain.steps[2].title, QStringLiteral("First"));
    EXPECT_EQ(plain.steps[3].detail, QStringLiteral("Reopen this anytime from the tray panel (“Welcome to Pika”)."));

    int shown = 0;
    // Positional fields; the fifth is an optional caption and the sixth an action, which is null
    // for both extra pages.
    const UlvinOnboardingStep extra{"extra", "gear", "Extra", "More", std::nullopt, nullptr};
    const UlvinOnboardingStep other{"other", "gear", "Other", "More", QStringLiteral("Caption only"), nullptr};
    const auto full = UlvinOnboardingConfiguration::menuBarUtility("Pika", "Sub", "Purpose", "First", "First detail",
                                                                   [&] { ++shown; }, {extra, other});
    // Extra pages go after the first-action page and before done, in the order given.
    EXPECT_EQ(idsOf(full), (QStringList{"installed", "find-it", "first-action", "extra", "other", "done"}));
    // Passing a callback gives the find-it page its button.
    ASSERT_TRUE(full.steps[1].hasAction());
    EXPECT_EQ(full.steps[1].primaryActionTitle, QStringLiteral("Show Tray App"));
    // Calling the stored action runs the given callback, which the counter confirms.
    full.steps[1].action();
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(full.steps[4].hasAction()); // a caption without an action shows no button
}

// With no URL passed, the website is built from a fixed base plus the slug, here pika-2; an
// explicit URL is used as given.
TEST(UlvinAccessConfigurationTest, WebsiteDefaultsToTheMakersPageForTheSlug)
{
    const auto onboarding = UlvinOnboardingConfiguration::menuBarUtility("P", "S", "P", "F", "D");
    EXPECT_EQ(UlvinAccessConfiguration("P", "pika-2", onboarding, "T").websiteURL,
              QUrl("https://quillenframer.com/pika-2"));
    EXPECT_EQ(UlvinAccessConfiguration("P", "pika", onboarding, "T", QUrl("https://example.org/p")).websiteURL,
              QUrl("https://example.org/p"));
}

TEST(UlvinAccessConfigurationTest, RaveltsOwnConfiguration)
{
    const auto& configuration = appAccessConfiguration();
    // The same address on two calls shows the function returns one shared object rather than
    // building a new one.
    EXPECT_EQ(&configuration, &appAccessConfiguration());
    EXPECT_EQ(configuration.productName, QStringLiteral("ravelt"));
    EXPECT_EQ(configuration.productSlug, QStringLiteral("ravelt"));
    EXPECT_EQ(configuration.websiteURL, QUrl("https://quillenframer.com/ravelt"));
    EXPECT_EQ(configuration.aboutTagline, QStringLiteral("A clean screen recorder for your desktop. You pay once. You own it."));
    EXPECT_EQ(configuration.onboarding.subtitle, QStringLiteral("Record your screen from the tray"));
    const auto& steps = configuration.onboarding.steps;
    // Only the four default pages; the app adds no extra steps.
    ASSERT_EQ(steps.size(), 4);
    EXPECT_EQ(steps[0].title, QStringLiteral("ravelt is installed"));
    EXPECT_EQ(steps[0].detail, QStringLiteral("Record your screen with a clean, simple tray recorder."));
    EXPECT_EQ(steps[1].title, QStringLiteral("Find it in the tray"));
    // The app's find-it page shows no button.
    EXPECT_FALSE(steps[1].hasAction());
    EXPECT_EQ(steps[2].title, QStringLiteral("Start your first recording"));
    EXPECT_EQ(steps[2].detail, QStringLiteral("Open ravelt in the tray and start a recording."));
    EXPECT_EQ(steps[3].title, QStringLiteral("You're all set"));
    EXPECT_EQ(steps[3].detail, QStringLiteral("Reopen this anytime from the tray panel (“Welcome to ravelt”)."));
}

} // namespace
} // namespace ravelt
