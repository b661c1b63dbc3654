#pragma once

#include <QScrollArea>

class QFormLayout;
class QLayout;
class QGroupBox;
class QLabel;
class QVBoxLayout;

namespace ravelt {

// The page of a settings tab: titled sections of labelled rows, one under the other, that
// scroll when the tab is shorter than its content.
class SettingsForm : public QScrollArea {
    Q_OBJECT

public:
    explicit SettingsForm(QWidget* parent = nullptr);

    // A new section at the end; its rows go into the returned layout.
    QFormLayout* addSection(const QString& title);
    // A section made elsewhere, its rows laid out by sectionRows().
    void addSection(QGroupBox* section);
    // The rows' layout of a section.
    static QFormLayout* sectionRows(QGroupBox& section);
    // A labelled row of a section; the labels of every section of the page share one width, so
    // that the fields line up.
    void addRow(QFormLayout* section, const QString& label, QWidget* field);
    void addRow(QFormLayout* section, const QString& label, QLayout* field);
    // An untitled section with one explanatory line in the caption style.
    QLabel* addNote(const QString& text);

private:
    QLabel* rowLabel(const QString& text);

    QVBoxLayout* m_sections;
    QList<QLabel*> m_labels;
};

} // namespace ravelt
