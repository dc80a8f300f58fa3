// The share-link window: a white window without a title or minimise and zoom buttons, around the share-link
// creation view that its opener (the file browser's share action) puts in it.
#pragma once

#include <QPointer>
#include <QWidget>

class QVShareWindowController : public QWidget {
    Q_OBJECT
  public:
    explicit QVShareWindowController(QWidget *parent = nullptr);

    // The content, owned by the window; a new one replaces (and deletes) the earlier.
    QWidget *contentViewController() const { return m_content; }
    void setContentViewController(QWidget *content);

  private:
    void windowDidLoad();
    QPointer<QWidget> m_content;
};
