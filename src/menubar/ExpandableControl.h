#pragma once

#include <QWidget>

class QVBoxLayout;

namespace ravelt {

class ExpandableBody;
class ExpandableHeader;

// A header that opens and closes the rows under it; the chevron turns with the rows' reveal
// in the same animation. Starts collapsed; several can be open at once.
class ExpandableControl : public QWidget {
    Q_OBJECT
public:
    explicit ExpandableControl(QString title, QWidget* parent = nullptr);

    ExpandableHeader* header() const { return m_header; }
    ExpandableBody* body() const { return m_body; }
    QVBoxLayout* contentLayout() const;

    bool isExpanded() const;
    void setExpanded(bool expanded);

private:
    ExpandableHeader* m_header;
    ExpandableBody* m_body;
};

} // namespace ravelt
