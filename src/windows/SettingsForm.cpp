/*
 * Builds a scrolling settings page: a vertical list of group-box sections and caption notes kept
 * above a trailing stretch, so the content stays at the top. Sections get a form layout from
 * sectionRows. Each label added through addRow joins m_labels, and all of them are widened to the
 * widest one so that fields line up across sections.
 */
#include "windows/SettingsForm.h"

#include "windows/UlvinWindowStyle.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace ravelt {

SettingsForm::SettingsForm(QWidget* parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    // With resizable content and no horizontal bar, the page follows the viewport's width and
    // scrolls only vertically.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("settingsFormContent"));
    m_sections = new QVBoxLayout(content);
    m_sections->setSpacing(12);
    // The stretch stays last, because addSection and addNote insert at count() - 1, just before
    // it.
    m_sections->addStretch();
    setWidget(content);
    // The page shows the tab's own background, not the scroll area's base colour.
    viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
}

QFormLayout* SettingsForm::addSection(const QString& title)
{
    auto* section = new QGroupBox(title);
    section->setObjectName(title);
    QFormLayout* rows = sectionRows(*section);
    addSection(section);
    return rows;
}

void SettingsForm::addSection(QGroupBox* section)
{
    // count() - 1 is the stretch's index. With two sections and the stretch, count() is 3, so the
    // new section goes to index 2, above the stretch.
    m_sections->insertWidget(m_sections->count() - 1, section);
}

QFormLayout* SettingsForm::sectionRows(QGroupBox& section)
{
    auto* rows = new QFormLayout(&section);
    rows->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    rows->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    rows->setRowWrapPolicy(QFormLayout::DontWrapRows);
    return rows;
}

void SettingsForm::addRow(QFormLayout* section, const QString& label, QWidget* field)
{
    section->addRow(rowLabel(label), field);
}

void SettingsForm::addRow(QFormLayout* section, const QString& label, QLayout* field)
{
    section->addRow(rowLabel(label), field);
}

QLabel* SettingsForm::rowLabel(const QString& text)
{
    auto* label = new QLabel(text);
    m_labels.append(label);
    // Each new label makes every label be measured again. With widths 80 and 120, every label gets
    // a minimum width of 120, and a later, wider label raises all of them.
    int width = 0;
    for (const QLabel* each : std::as_const(m_labels))
        width = qMax(width, each->sizeHint().width());
    for (QLabel* each : std::as_const(m_labels))
        each->setMinimumWidth(width);
    return label;
}

QLabel* SettingsForm::addNote(const QString& text)
{
    auto* note = new QLabel(text);
    note->setObjectName(QStringLiteral("note"));
    note->setWordWrap(true);
    note->setTextFormat(Qt::PlainText);
    note->setFont(UlvinWindowStyle::font(11));
    note->setContentsMargins(4, 0, 4, 0);
    UlvinWindowStyle::setTextColour(*note, UlvinWindowStyle::secondaryText(*note));
    m_sections->insertWidget(m_sections->count() - 1, note);
    return note;
}

} // namespace ravelt
