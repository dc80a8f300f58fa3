/*
 * Builds one view entirely in its constructor: children are placed at fixed pixel positions, with
 * no layout, so the geometry numbers depend on each other and on the panel size. The two button
 * texts and the progress flag decide which children exist; pointers of the others keep their null
 * default, so callers must check them before use. The children belong to the panel through Qt
 * parenting.
 */
#include "devicechoice/QVDeviceUpdatePanel.h"

namespace {

constexpr int kPanelWidth = 500;
constexpr int kPanelHeight = 330;

}  // namespace

QVDeviceUpdatePanel::QVDeviceUpdatePanel(const QString &name, const QString &title, const QString &primary,
                                         const QString &secondary, bool withProgress, QWidget *parent)
    : QWidget(parent) {
    resize(kPanelWidth, kPanelHeight);
    setObjectName(QStringLiteral("choice.%1").arg(name));
    titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("choice.%1.title").arg(name));
    QFont tf = titleLabel->font();
    tf.setPixelSize(18);
    tf.setBold(true);
    titleLabel->setFont(tf);
    titleLabel->setGeometry(30, 14, 440, 30);

    messageLabel = new QLabel(this);
    messageLabel->setObjectName(QStringLiteral("choice.%1.message").arg(name));
    messageLabel->setWordWrap(true);
    messageLabel->setAlignment(withProgress ? Qt::AlignHCenter | Qt::AlignTop : Qt::AlignLeft | Qt::AlignTop);
    QFont mf = messageLabel->font();
    mf.setPixelSize(14);
    messageLabel->setFont(mf);
    // With a bar the text ends at y 130, above the bar at 150; without one it may run to y 250,
    // still clear of the buttons at 276.
    messageLabel->setGeometry(40, 70, 420, withProgress ? 60 : 180);

    if (withProgress) {
        progressIndicator = new QProgressBar(this);
        progressIndicator->setObjectName(QStringLiteral("choice.%1.bar").arg(name));
        progressIndicator->setRange(0, 100);
        progressIndicator->setValue(0);
        progressIndicator->setTextVisible(true);
        progressIndicator->setGeometry(60, 150, 380, 24);
    }
    // Right edge of the next button. With both buttons the primary spans x 330 to 470 and the
    // secondary 180 to 320; a lone secondary takes the right-hand place.
    int right = 470;
    if (!primary.isEmpty()) {
        primaryButton = new QVBlueButton(this);
        primaryButton->setObjectName(QStringLiteral("choice.%1.primary").arg(name));
        primaryButton->setText(primary);
        primaryButton->setGeometry(right - 140, 276, 140, 34);
        right -= 150;
    }
    if (!secondary.isEmpty()) {
        secondaryButton = new QVButton(this);
        secondaryButton->setObjectName(QStringLiteral("choice.%1.secondary").arg(name));
        secondaryButton->setShowHelpButtonCss();
        secondaryButton->setText(secondary);
        secondaryButton->setGeometry(right - 140, 276, 140, 34);
    }
}
