// What a list draws when it shows no rows, from its QVListState: the loading indicator while its job runs,
// the empty picture with its words ("This folder is empty"...), or the failure in words with "Try again".
// It covers the list's area and hides while rows are shown, so a state never sits over rows and two
// states are never drawn at once.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include "jobs/QVListState.h"

class QLabel;
class QPushButton;
namespace appkit {
class LoadingBubbles;
}

class QVListStateView final : public QWidget {
    Q_OBJECT
  public:
    // Covers `area` (the list's viewport or the list itself), following its size.
    QVListStateView(QVListState *state, QWidget *area);

    // The empty state's picture (an image name) and words.
    void setEmptyLook(const QString &imageName, const QString &words);
    // A list whose indicator is drawn elsewhere (over rows too) hides this one's.
    void setDrawsIndicator(bool on);
    bool drawsIndicator() const { return m_drawsIndicator; }

    QString shownWords() const;  // for tests: the words visible now ("" none)

  Q_SIGNALS:
    void retryRequested();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void refresh();

    QPointer<QVListState> m_state;
    QWidget *m_area;
    appkit::LoadingBubbles *m_bubbles;
    QLabel *m_picture;
    QLabel *m_words;
    QPushButton *m_retry;
    bool m_drawsIndicator = true;
};
