#pragma once

#include "windows/UlvinAccessConfiguration.h"

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace ravelt {

class UlvinPageDots;

// The welcome window's content, 520 × 560: a header with the application icon, "Welcome to"
// the product and its subtitle, one page of the onboarding at a time, page dots, "Skip" and
// "Next" ("Get Started" on the last page, also on Return). Skip and Get Started call
// onComplete. There is no way back to an earlier page.
class UlvinFirstRunWindow : public QWidget {
    Q_OBJECT

public:
    UlvinFirstRunWindow(UlvinAccessConfiguration configuration, std::function<void()> onComplete,
                        QWidget* parent = nullptr);

    int index() const { return m_index; }
    QPushButton* primaryButton() const { return m_primary; }
    QPushButton* skipButton() const { return m_skip; }

private:
    void advance();
    void showPage();

    UlvinAccessConfiguration m_configuration;
    std::function<void()> m_onComplete;
    int m_index = 0;
    QLabel* m_symbol = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_detail = nullptr;
    QPushButton* m_action = nullptr;
    UlvinPageDots* m_dots = nullptr;
    QPushButton* m_skip = nullptr;
    QPushButton* m_primary = nullptr;
};

} // namespace ravelt
