/*
 * Provides the window that shows a photo widget, and the two handles through which other code
 * drives window and widget by their abstract interfaces. The window passes its closing and its
 * full-screen changes on to the content. PhotoViewers::install registers the makers that create
 * these handles and has old photos removed. The handles hold guarded pointers, because Qt may
 * destroy the widgets first.
 */
#include "photos/ZRPhotoShowWindow.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "appkit/FormKeys.h"
#include "appkit/WindowPlacement.h"
#include "photos/ZRNewPhotoWidget.h"
#include "photos/logic/QVRemoteImgListOperator.h"
#include "photos/logic/ZRPhotoFileStore.h"
#include "players/logic/ZRMediaViewers.h"
#include "tools/QVPrivateTools.h"

ZRPhotoShowWindow::ZRPhotoShowWindow(QWidget *parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("ZRPhotoShowWindowController"));
    setWindowTitle(QVPrivateTools::localizedOrKey(QStringLiteral("QV_Photo_Viewer")));
    // Closing destroys the window together with its content, so a pointer kept elsewhere has to be
    // guarded.
    setAttribute(Qt::WA_DeleteOnClose);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(20, 20, 20));
    setPalette(pal);
    setAutoFillBackground(true);
    resize(1000, 700);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void ZRPhotoShowWindow::setContent(ZRNewPhotoWidget *content) {
    if (m_content == content) return;
    // Deleted later, not at once, since the call may come from inside the old content. The layout
    // makes the window the parent of the new one, and null leaves the window empty.
    if (m_content) m_content->deleteLater();
    m_content = content;
    if (content) layout()->addWidget(content);
}

void ZRPhotoShowWindow::keyPressEvent(QKeyEvent *e) {
    if (appkit::escapeLeavesFullScreenThenCloses(this, e)) return;
    QWidget::keyPressEvent(e);
}

void ZRPhotoShowWindow::closeEvent(QCloseEvent *e) {
    // Told first, while the content still exists; the deletion follows the close.
    if (m_content) m_content->windowWillClose();
    QWidget::closeEvent(e);
}

void ZRPhotoShowWindow::changeEvent(QEvent *e) {
    QWidget::changeEvent(e);
    if (e->type() != QEvent::WindowStateChange || isFullScreen() == m_wasFullScreen) return;
    m_wasFullScreen = isFullScreen();
    if (m_content) m_content->windowFullScreenChanged(m_wasFullScreen);
}

namespace {

class PhotoControllerHandle final : public ZRNewPhotoController {
  public:
    PhotoControllerHandle() : m_widget(new ZRNewPhotoWidget) {}
    ~PhotoControllerHandle() override {
        // Once a window has taken the widget in, the parent deletes it, and deleting it here too
        // would pull it out of a window still open.
        if (m_widget && !m_widget->parent()) delete m_widget;  // never shown in a window
    }
    void setPhotoVCDelegate(ZRNewPhotoVCDelegate *delegate) override {
        if (m_widget) m_widget->setPhotoVCDelegate(delegate, this);
    }
    void showWithIndex(int64_t index) override {
        if (m_widget) m_widget->showWithIndex(index);
    }
    ZRNewPhotoWidget *widget() const { return m_widget; }
    QObject *noticeView() const override { return m_widget; }

  private:
    QPointer<ZRNewPhotoWidget> m_widget;
};

class PhotoWindowHandle final : public ZRPhotoShowWindowController {
  public:
    PhotoWindowHandle() : m_window(new ZRPhotoShowWindow) {}
    ~PhotoWindowHandle() override {
        if (m_window) m_window->close();
    }
    void setContentViewController(const ZRNewPhotoControllerPtr &controller) override {
        // Replacing the old controller may destroy its handle at once. Its widget has the window
        // as parent by then, so it survives until setContent disposes of it. A null controller or
        // one of another class gives no widget and empties the window.
        m_controller = controller;
        auto *handle = dynamic_cast<PhotoControllerHandle *>(controller.get());
        if (m_window) m_window->setContent(handle ? handle->widget() : nullptr);
    }
    void showWindow_() override {
        if (m_window) appkit::WindowPlacement::show(m_window, QStringLiteral("photoViewer"));
    }
    void close_() override {
        if (m_window) m_window->close();
    }

  private:
    QPointer<ZRPhotoShowWindow> m_window;
    ZRNewPhotoControllerPtr m_controller;  // the content's handle lives as long as the window's
};

}  // namespace

void PhotoViewers::install() {
    QVImageDownLibrary::install();
    ZRPhotoFileStore::install();
    ZRNewPhotoController::setMaker([] { return std::make_shared<PhotoControllerHandle>(); });
    ZRPhotoShowWindowController::setMaker([] { return std::make_shared<PhotoWindowHandle>(); });
    // Old photos go at start, off the main thread: a week, and at most 512 MiB.
    ZRPhotoFileStore::sharePhotoManager().deleteOldFiles(7 * 24 * 3600, 512ll << 20, {});
}
