/*
 * Builds the welcome window's content from top to bottom: a header, an optional page area, page
 * dots and a button row, then shows the first page. The constructor creates every widget once.
 * showPage only refills the same labels and buttons from the step at m_index, and advance moves
 * m_index forward until the last step, where it calls onComplete instead. The page widgets exist
 * only when the configuration has steps, so showPage returns before touching them when the list is
 * empty. Skip calls onComplete directly from any page.
 */
#include "windows/UlvinFirstRunWindow.h"

#include "resources/IconLibrary.h"
#include "windows/UlvinPageDots.h"
#include "windows/UlvinWindowStyle.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace ravelt {

namespace {

// Plain-text format stops a title or detail that contains markup characters from being rendered as
// rich text.
QLabel* centredLabel(const QString& text, const QFont& font, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

UlvinFirstRunWindow::UlvinFirstRunWindow(UlvinAccessConfiguration configuration, std::function<void()> onComplete,
                                         QWidget* parent)
    : QWidget(parent)
    , m_configuration(std::move(configuration))
    , m_onComplete(std::move(onComplete))
{
    using namespace UlvinWindowStyle;
    // The height gives way on a screen too low for it (a small screen at a large scale).
    setFixedWidth(520);
    // These are the starting width and height; the presenter later fixes the outer window to this
    // size, capped to the screen's height.
    resize(520, 560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header.
    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    header->setContentsMargins(0, 32, 0, 0);
    auto* icon = new QLabel(this);
    icon->setFixedSize(64, 64);
    // The pixmap comes from the application's window icon at 64 × 64. With no icon set, the label
    // stays empty.
    icon->setPixmap(QApplication::windowIcon().pixmap(64, 64));
    icon->setScaledContents(true);
    header->addWidget(icon, 0, Qt::AlignHCenter);
    auto* heading = centredLabel(tr("Welcome to %1").arg(m_configuration.productName), UlvinWindowStyle::font(17, QFont::Bold), this);
    heading->setObjectName(QStringLiteral("heading"));
    header->addWidget(heading);
    auto* subtitle = centredLabel(m_configuration.onboarding.subtitle, UlvinWindowStyle::font(11), this);
    setTextColour(*subtitle, secondaryText(*this));
    header->addWidget(subtitle);
    layout->addLayout(header);

    layout->addSpacing(16);
    // Equal stretches here and after the page area keep the page vertically centred between the
    // header and the dots.
    layout->addStretch(1);

    // Page.
    const bool hasPages = !m_configuration.onboarding.steps.isEmpty();
    if (hasPages) {
        auto* page = new QVBoxLayout;
        page->setSpacing(14);
        m_symbol = new QLabel(this);
        m_symbol->setFixedSize(44, 44);
        page->addWidget(m_symbol, 0, Qt::AlignHCenter);
        m_title = centredLabel(QString(), UlvinWindowStyle::font(15, QFont::DemiBold), this);
        m_title->setObjectName(QStringLiteral("pageTitle"));
        page->addWidget(m_title);
        m_detail = centredLabel(QString(), UlvinWindowStyle::font(13), this);
        m_detail->setObjectName(QStringLiteral("pageDetail"));
        m_detail->setWordWrap(true);
        m_detail->setContentsMargins(36, 0, 36, 0);
        setTextColour(*m_detail, secondaryText(*this));
        page->addWidget(m_detail);
        m_action = new QPushButton(this);
        m_action->setObjectName(QStringLiteral("actionButton"));
        m_action->setAutoDefault(false);
        connect(m_action, &QPushButton::clicked, this, [this] {
            // The step is read at click time, so the button runs the action of the page shown.
            // m_index changes only through advance, which keeps it within the list.
            const auto& step = m_configuration.onboarding.steps.at(m_index);
            if (step.action)
                step.action();
        });
        // With the layout spacing of 14, this adds 4 − 14 = −10, so the action button sits 4 below
        // the detail instead of 14.
        page->addSpacing(4 - page->spacing());
        page->addWidget(m_action, 0, Qt::AlignHCenter);
        layout->addLayout(page);
    }

    layout->addStretch(1);

    // Dots.
    m_dots = new UlvinPageDots(int(m_configuration.onboarding.steps.size()), this);
    m_dots->setObjectName(QStringLiteral("pageDots"));
    layout->addWidget(m_dots, 0, Qt::AlignHCenter);
    layout->addSpacing(12);

    // Buttons.
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(28, 0, 28, 24);
    m_skip = new QPushButton(tr("Skip"), this);
    m_skip->setObjectName(QStringLiteral("skipButton"));
    m_skip->setFlat(true);
    m_skip->setAutoDefault(false);
    setTextColour(*m_skip, secondaryText(*this));
    connect(m_skip, &QPushButton::clicked, this, [this] { m_onComplete(); });
    buttons->addWidget(m_skip);
    buttons->addStretch(1);
    m_primary = new QPushButton(this);
    m_primary->setObjectName(QStringLiteral("primaryButton"));
    m_primary->setDefault(true);
    // As wide as its longest caption with room either side, so it keeps its size from page to page.
    const QFontMetrics metrics(m_primary->font());
    // For example, if "Get Started" measures 80 and "Next" measures 30, the minimum width is 80 +
    // 40 = 120, and the minimum height is the font height plus 14.
    m_primary->setMinimumSize(
        std::max(metrics.horizontalAdvance(tr("Get Started")), metrics.horizontalAdvance(tr("Next"))) + 2 * 20,
        metrics.height() + 2 * 7);
    connect(m_primary, &QPushButton::clicked, this, &UlvinFirstRunWindow::advance);
    // A plain window has no default button of its own: Return and Enter press the primary one.
    for (int key : {Qt::Key_Return, Qt::Key_Enter})
        connect(new QShortcut(QKeySequence(key), this), &QShortcut::activated, m_primary, &QPushButton::click);
    buttons->addWidget(m_primary);
    layout->addLayout(buttons);

    // This fills the first page and sets the primary caption. With one step or none, the caption
    // already reads "Get Started".
    showPage();
}

void UlvinFirstRunWindow::advance()
{
    // With no steps, size() − 1 is −1, so index 0 already counts as the last page and the first
    // click completes. With three steps, clicks at index 0 and 1 advance and the click at index 2
    // calls onComplete.
    if (m_index >= m_configuration.onboarding.steps.size() - 1) {
        m_onComplete();
        return;
    }
    ++m_index;
    showPage();
}

void UlvinFirstRunWindow::showPage()
{
    const auto& steps = m_configuration.onboarding.steps;
    const bool last = m_index >= steps.size() - 1;
    m_primary->setText(last ? tr("Get Started") : tr("Next"));
    // The dots repaint only when the index actually changes.
    m_dots->setCurrent(m_index);
    // Without pages only the header and "Get Started" show.
    if (steps.isEmpty())
        return;
    // qMin clamps the index to the last step before the read.
    const UlvinOnboardingStep& step = steps.at(qMin<qsizetype>(m_index, steps.size() - 1));
    // The symbol is drawn in the palette's highlight colour at the widget's device pixel ratio.
    m_symbol->setPixmap(IconLibrary::pixmap(step.systemImage, QSize(44, 44), palette().color(QPalette::Highlight),
                                            devicePixelRatioF()));
    m_title->setText(step.title);
    m_detail->setText(step.detail);
    // A step with a caption but no action, or an action but no caption, hides the button.
    m_action->setVisible(step.hasAction());
    if (step.hasAction())
        // The caption is shown as written: an ampersand in it is no mnemonic.
        m_action->setText(QString(*step.primaryActionTitle).replace(QLatin1Char('&'), QStringLiteral("&&")));
}

} // namespace ravelt
