// The share dialog's content (the file browser's QVShareViewController): one link for the chosen
// entries, public or with a password, for seven days or permanent. Four views, one shown at a time: the
// options, the link with its password, the public link, the failure. It opens on password and seven days.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>

#include "model/QVFileInfo.h"
#include "model/QVNasShareFileInfo.h"

class QVShareCreateViewController : public QWidget {
    Q_OBJECT
  public:
    enum View { OptionsView = 0, SecretView = 1, PublicView = 2, ErrorView = 3 };
    explicit QVShareCreateViewController(QWidget *parent = nullptr);
    void viewDidLoad();

    void setupSharedFilesWithArray(const QList<QVFileInfoPtr> &array);
    QList<QVFileInfoPtr> sharedFiles() const { return m_sharedFiles; }
    // The line under each view's heading that names what is shared.
    QList<QLabel *> whatLabels() const { return m_whatLabels; }
    QVNasShareFileInfoPtr shareFileInfo() const { return m_shareFileInfo; }
    int shownView() const;

    void firstSecretCheckBoxAction();
    void firstPublicCheckBoxAction();
    void firstForeverInvalidButtonAction();
    void firstSevenInvalidButtonAction();
    void firstSureButtonAction();
    void secretCopyButtonAction();
    void copyLinkOnlyAction();
    void cancelButtonAction();

    // Shows a view with a created link (the gallery's states).
    void showViewWithShareInfo(int view, const QVNasShareFileInfoPtr &info) {
        m_shareFileInfo = info;
        showView(view);
    }

    // The text fields' menu: its one item ("拷贝" in Chinese) copies the field's text.
    static QMenu *textFieldMenu(QLineEdit *field);

    // Opens a share window for `files` (the file browser's share action), over `owner`'s window.
    static QWidget *openShareWindow(const QList<QVFileInfoPtr> &files, QWidget *owner = nullptr);
    // Makes the file browser's share action open this dialog.
    static void installAsShareView();

    QCheckBox *firstSecretCheckBox() const { return m_firstSecretCheckBox; }
    QCheckBox *firstPublicCheckBox() const { return m_firstPublicCheckBox; }
    QCheckBox *forererInvalidCheckBox() const { return m_forererInvalidCheckBox; }
    QCheckBox *sevenInvalidCheckBox() const { return m_sevenInvalidCheckBox; }
    QLineEdit *secretLinkTextField() const { return m_secretLinkTextField; }
    QLineEdit *secretPasswordTextField() const { return m_secretPasswordTextField; }
    QLineEdit *publicLinkTextField() const { return m_publicLinkTextField; }

  private:
    void showView(int view);
    void copyText(const QString &text);

    QList<QVFileInfoPtr> m_sharedFiles;
    QList<QLabel *> m_whatLabels;
    QVNasShareFileInfoPtr m_shareFileInfo;
    QStackedWidget *m_views = nullptr;
    QCheckBox *m_firstSecretCheckBox = nullptr;
    QCheckBox *m_firstPublicCheckBox = nullptr;
    QCheckBox *m_forererInvalidCheckBox = nullptr;
    QCheckBox *m_sevenInvalidCheckBox = nullptr;
    QLineEdit *m_secretLinkTextField = nullptr;
    QLineEdit *m_secretPasswordTextField = nullptr;
    QLineEdit *m_publicLinkTextField = nullptr;
};
