// A progress box drawn over a view or a window: indeterminate spinner, round determinate ring, horizontal
// bar or text only; a label; margin and vertical offset of the box; animated or instant show and hide;
// hide after a delay (plat::Scheduler); removal from its parent once hidden; an optional button.
#pragma once

#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include "appkit/TextFit.h"
#include "platform/Scheduler.h"

namespace appkit {

class ProgressOverlay : public QWidget, public TextRoom {
    Q_OBJECT
    // The label, for whoever reads widgets by their text (the scripted driver).
    Q_PROPERTY(QString text READ labelText)
  public:
    enum class Mode { Indeterminate, Determinate, Bar, Text };

    // Covers `host` (a view, or a window's content) and follows its size. Created hidden.
    explicit ProgressOverlay(QWidget *host);
    ~ProgressOverlay() override;

    Mode mode() const { return m_mode; }
    void setMode(Mode m);
    QString labelText() const { return m_label; }
    void setLabelText(const QString &text);
    double margin() const { return m_margin; }
    void setMargin(double m);
    double yOffset() const { return m_yOffset; }
    void setYOffset(double y);  // points from the centre, downwards
    float progress() const { return m_progress; }
    void setProgress(float fraction);
    // An empty text removes the button.
    void setButtonText(const QString &text);
    QString buttonText() const;
    QPushButton *button() const { return m_button; }
    bool removeFromSuperViewOnHide() const { return m_removeOnHide; }
    void setRemoveFromSuperViewOnHide(bool on) { m_removeOnHide = on; }

    void showAnimated(bool animated);
    void hideAnimated(bool animated);
    void hideAfter(int64_t ms, bool animated = true);
    // Takes the overlay out of its parent now and deletes it later.
    void removeFromSuperview();
    bool isShown() const { return m_shown; }
    // 0 to 1: below 1 while it fades in or out.
    double opacity() const { return m_opacity; }
    // Kept off the screen while shown, without a hide (no hidden(), no fade): the window's message queue
    // does this while another message has the window. Lifting it shows the box again at once.
    void setSuppressed(bool on);
    bool isSuppressed() const { return m_suppressed; }
    // The box's rectangle inside the overlay.
    QRect boxRect() const;
    // The box, made as wide as its label, against the overlay that holds it.
    QSize textNeeds() const override { return m_label.isEmpty() ? QSize() : boxRect().size(); }
    QSize textHas() const override { return size(); }

  Q_SIGNALS:
    void buttonPressed();
    void hidden();      // hiding has finished
    void removed();     // taken out of its parent (deleted later)
    void destroying();  // from its destructor, while it is still a ProgressOverlay

  protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void finishHide();
    void layoutButton();
    QSize contentSize() const;
    void setOpacity(double o);
    void updateBox();
    // The spinner's frames run only while it can be seen (shown, not suppressed, its window not minimised):
    // brisk for the first few seconds, then calm, one a second, for as long as the wait goes on.
    void startFrames();

    Mode m_mode = Mode::Indeterminate;
    QString m_label;
    double m_margin = 20;
    double m_yOffset = 0;
    float m_progress = 0;
    bool m_removeOnHide = false;
    bool m_shown = false;
    bool m_suppressed = false;
    double m_opacity = 1.0;
    int m_spin = 0;
    int m_framesTurned = 0;  // since the box was last shown
    // The box's rounded backdrop, drawn once for its size: blending it is one pass over its rows, where
    // filling the rounded shape again every frame hands its rows to Qt's painting threads, waking them all
    // twelve times a second.
    QImage m_backdrop;
    QPointer<QWidget> m_host;
    QPushButton *m_button = nullptr;
    plat::TimerHandle m_hideTimer;
    plat::TimerHandle m_frameTimer;
    plat::TimerHandle m_fadeTimer;
};

}  // namespace appkit
