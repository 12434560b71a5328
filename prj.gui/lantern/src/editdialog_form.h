// The page editor's form: the crop view above a bar with the auto-crop
// option, the edit buttons and the page format. Built in code in the manner
// of a uic form, so that the dialog derives from Ui::EditDialog as the other
// dialogs derive from their forms.
#pragma once

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFont>
#include <QGraphicsView>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace Ui {

// Holds pointers to every widget of the form. setupUi creates them all with the dialog, or a
// widget under it, as Qt parent, so the dialog's widget tree deletes them; the pointers are only
// valid between setupUi and the dialog's destruction.
class EditDialog {
 public:
  QVBoxLayout* verticalLayout_2;
  // The view is the upper part of the dialog. Mouse tracking is on so that move events arrive
  // without a button held, and NoFocus keeps keyboard focus on the controls of the bar below.
  QGraphicsView* cropView;
  QHBoxLayout* horizontalLayout_4;
  QGroupBox* groupBox;
  QVBoxLayout* verticalLayout_3;
  QLabel* label;
  QCheckBox* autocropCheckBox;
  QSpacerItem* horizontalSpacer;
  QGroupBox* actionBar;
  QHBoxLayout* horizontalLayout;
  QToolButton* autoCropButton;
  QToolButton* cleanCropButton;
  QPushButton* prevButton;
  QPushButton* previewButton;
  QPushButton* nextButton;
  QToolButton* rotateACWButton;
  QToolButton* rotateCWButton;
  QSpacerItem* horizontalSpacer_2;
  QGroupBox* pageSizeBox;
  QHBoxLayout* horizontalLayout_2;
  QLabel* pageSizePicture;
  QVBoxLayout* verticalLayout;
  QHBoxLayout* horizontalLayout_3;
  QLabel* wLabel;
  QSpinBox* widthBox;
  QLabel* hLabel;
  QSpinBox* heightBox;
  QListWidget* pageSizeWidget;

  void setupUi(QDialog* dialog) {
    // A name the caller has already given the dialog is kept; only an unnamed dialog becomes
    // "EditDialog".
    if (dialog->objectName().isEmpty()) dialog->setObjectName(QString::fromUtf8("EditDialog"));
    // Starting size only: the layout governs sizes once the dialog is shown.
    dialog->resize(907, 600);
    dialog->setAutoFillBackground(false);
    verticalLayout_2 = new QVBoxLayout(dialog);
    verticalLayout_2->setObjectName(QString::fromUtf8("verticalLayout_2"));

    cropView = new QGraphicsView(dialog);
    cropView->setObjectName(QString::fromUtf8("cropView"));
    cropView->setMouseTracking(true);
    cropView->setFocusPolicy(Qt::NoFocus);
    cropView->setDragMode(QGraphicsView::NoDrag);
    cropView->setResizeAnchor(QGraphicsView::AnchorViewCenter);
    // Stretch factor 1 gives the view all the height the bar below does not need.
    verticalLayout_2->addWidget(cropView, 1);

    horizontalLayout_4 = new QHBoxLayout();
    horizontalLayout_4->setObjectName(QString::fromUtf8("horizontalLayout_4"));

    groupBox = new QGroupBox(dialog);
    groupBox->setObjectName(QString::fromUtf8("groupBox"));
    // The same fixed width as pageSizeBox further down. With two equal expanding spacers on either
    // side, the action bar stays centred whatever the dialog's width.
    groupBox->setFixedWidth(268);
    verticalLayout_3 = new QVBoxLayout(groupBox);
    verticalLayout_3->setObjectName(QString::fromUtf8("verticalLayout_3"));
    label = new QLabel(groupBox);
    label->setObjectName(QString::fromUtf8("label"));
    label->setWordWrap(true);
    verticalLayout_3->addWidget(label);
    autocropCheckBox = new QCheckBox(groupBox);
    autocropCheckBox->setObjectName(QString::fromUtf8("autocropCheckBox"));
    // One bold font for the check box text. setWeight(75) is the weight value that Qt 5 names
    // Bold.
    QFont bold;
    bold.setBold(true);
    bold.setWeight(75);
    autocropCheckBox->setFont(bold);
    verticalLayout_3->addWidget(autocropCheckBox);
    horizontalLayout_4->addWidget(groupBox);

    // Expanding spacers take up the width the fixed-width boxes and the action bar leave over.
    horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout_4->addItem(horizontalSpacer);

    actionBar = new QGroupBox(dialog);
    actionBar->setObjectName(QString::fromUtf8("actionBar"));
    horizontalLayout = new QHBoxLayout(actionBar);
    horizontalLayout->setObjectName(QString::fromUtf8("horizontalLayout"));
    horizontalLayout->setSpacing(6);
    // No top or bottom margins, so the bar is only as tall as its tallest button, the 55-pixel
    // preview button.
    horizontalLayout->setContentsMargins(9, 0, 9, 0);
    // Both come from the toolButton helper below, so they share size, icon size and auto-raise
    // look.
    autoCropButton = toolButton(actionBar, "autoCropButton", ":/editdialog/crop");
    cleanCropButton = toolButton(actionBar, "cleanCropButton", ":/editdialog/expand");

    prevButton = new QPushButton(actionBar);
    prevButton->setObjectName(QString::fromUtf8("prevButton"));
    // Fixed 36x36 and flat. With `border: none` the style sheet images below are all that is
    // drawn, one per state, including a separate image for the disabled state.
    prevButton->setFixedSize(36, 36);
    prevButton->setFocusPolicy(Qt::TabFocus);
    prevButton->setFlat(true);
    // Enter in the size fields finishes the edit; it must not also press a
    // navigation button and move to another page.
    prevButton->setAutoDefault(false);
    prevButton->setIconSize(QSize(32, 32));
    prevButton->setStyleSheet(QString::fromUtf8(
        "QPushButton { border: none; outline: none; image: url(:/editdialog/back_01.png); }\n"
        "QPushButton:hover { image: url(:/editdialog/back_03.png); }\n"
        "QPushButton:pressed { image: url(:/editdialog/back_02.png); }\n"
        "QPushButton:disabled { image: url(:/editdialog/back_04.png); }"));

    // The centre button is checkable. Its checked state chooses the second pair of images in the
    // style sheet, so it shows whether the preview is on.
    previewButton = new QPushButton(actionBar);
    previewButton->setObjectName(QString::fromUtf8("previewButton"));
    previewButton->setFixedSize(55, 55);
    previewButton->setFocusPolicy(Qt::TabFocus);
    previewButton->setCheckable(true);
    previewButton->setChecked(false);
    previewButton->setAutoDefault(false);
    previewButton->setFlat(true);
    previewButton->setIconSize(QSize(55, 55));
    previewButton->setStyleSheet(QString::fromUtf8(
        "QPushButton { border: none; outline: none; image: url(:/editdialog/crop_03.png); }\n"
        "QPushButton:hover { image: url(:/editdialog/crop_04.png); }\n"
        "QPushButton:checked { image: url(:/editdialog/crop_01.png); }\n"
        "QPushButton:checked:hover { image: url(:/editdialog/crop_02.png); }"));

    // Unlike the other two round buttons, this one paints its state images as a non-repeated
    // background instead of through the `image` property.
    nextButton = new QPushButton(actionBar);
    nextButton->setObjectName(QString::fromUtf8("nextButton"));
    nextButton->setFixedSize(36, 36);
    nextButton->setFocusPolicy(Qt::TabFocus);
    nextButton->setFlat(true);
    nextButton->setAutoDefault(false);
    nextButton->setIconSize(QSize(40, 40));
    nextButton->setStyleSheet(QString::fromUtf8(
        "QPushButton { border: none; outline: none; background: url(:/editdialog/forvard_01.png) no-repeat; "
        "}\n"
        "QPushButton:hover { background: url(:/editdialog/forvard_03.png) no-repeat; }\n"
        "QPushButton:pressed { background: url(:/editdialog/forvard_02.png) no-repeat; }\n"
        "QPushButton:disabled { background: url(:/editdialog/forvard_04.png) no-repeat; }"));

    rotateACWButton = toolButton(actionBar, "rotateACWButton", ":/editdialog/left.png");
    rotateCWButton = toolButton(actionBar, "rotateCWButton", ":/editdialog/right.png");
    // The order of these calls sets the left-to-right order of the bar. The tab order at the end
    // of setupUi follows the same sequence.
    horizontalLayout->addWidget(autoCropButton);
    horizontalLayout->addWidget(cleanCropButton);
    horizontalLayout->addWidget(prevButton);
    horizontalLayout->addWidget(previewButton);
    horizontalLayout->addWidget(nextButton);
    horizontalLayout->addWidget(rotateACWButton);
    horizontalLayout->addWidget(rotateCWButton);
    horizontalLayout_4->addWidget(actionBar);

    horizontalSpacer_2 = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout_4->addItem(horizontalSpacer_2);

    pageSizeBox = new QGroupBox(dialog);
    pageSizeBox->setObjectName(QString::fromUtf8("pageSizeBox"));
    pageSizeBox->setFixedWidth(268);
    horizontalLayout_2 = new QHBoxLayout(pageSizeBox);
    horizontalLayout_2->setObjectName(QString::fromUtf8("horizontalLayout_2"));
    horizontalLayout_2->setSpacing(6);
    horizontalLayout_2->setContentsMargins(9, 0, 9, 0);
    pageSizePicture = new QLabel(pageSizeBox);
    pageSizePicture->setObjectName(QString::fromUtf8("pageSizePicture"));
    // Width fixed to the format picture, so the size fields get the rest of the box.
    pageSizePicture->setFixedWidth(44);
    pageSizePicture->setPixmap(QPixmap(QString::fromUtf8(":/editdialog/icon_format.png")));
    horizontalLayout_2->addWidget(pageSizePicture);
    verticalLayout = new QVBoxLayout();
    verticalLayout->setObjectName(QString::fromUtf8("verticalLayout"));
    // No spacing, so the size fields sit directly on top of the format strip.
    verticalLayout->setSpacing(0);
    horizontalLayout_3 = new QHBoxLayout();
    horizontalLayout_3->setObjectName(QString::fromUtf8("horizontalLayout_3"));
    horizontalLayout_3->setSpacing(0);
    QFont ten;
    ten.setPointSize(10);
    wLabel = new QLabel(pageSizeBox);
    wLabel->setObjectName(QString::fromUtf8("wLabel"));
    wLabel->setFont(ten);
    wLabel->setMargin(3);
    // sizeBox gives both fields the same range of 0 to 999 millimetres, with a starting value of
    // 0.
    widthBox = sizeBox(pageSizeBox, "widthBox");
    hLabel = new QLabel(pageSizeBox);
    hLabel->setObjectName(QString::fromUtf8("hLabel"));
    hLabel->setFont(ten);
    hLabel->setMargin(5);
    heightBox = sizeBox(pageSizeBox, "heightBox");
    horizontalLayout_3->addWidget(wLabel);
    horizontalLayout_3->addWidget(widthBox);
    horizontalLayout_3->addWidget(hLabel);
    horizontalLayout_3->addWidget(heightBox);
    verticalLayout->addLayout(horizontalLayout_3);

    // A one-row strip of format choices rather than a list. The fixed 20-pixel height, hidden
    // scroll bars and left-to-right flow keep all items in one line, and NoFocus leaves arrow keys
    // to the focused control.
    pageSizeWidget = new QListWidget(pageSizeBox);
    pageSizeWidget->setObjectName(QString::fromUtf8("pageSizeWidget"));
    pageSizeWidget->setFixedHeight(20);
    pageSizeWidget->setFocusPolicy(Qt::NoFocus);
    pageSizeWidget->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pageSizeWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without this, hovering near the strip's edge or selecting a partly hidden item would scroll
    // the one-row strip.
    pageSizeWidget->setAutoScroll(false);
    pageSizeWidget->setFlow(QListView::LeftToRight);
    pageSizeWidget->setSpacing(1);
    pageSizeWidget->setStyleSheet(
        QString::fromUtf8("QListWidget::item { background: rgb(115, 115, 115); color: white; }\n"
                          "QListWidget::item:hover { background: white; color: black; }\n"
                          "QListWidget::item:selected { background: rgb(0, 114, 198); color: white; }"));
    // Seven empty items. retranslateUi fills them by index from its seven-name array, so both
    // counts must stay equal or item(i) would return null there.
    for (int i = 0; i < 7; ++i) new QListWidgetItem(pageSizeWidget);
    verticalLayout->addWidget(pageSizeWidget);
    horizontalLayout_2->addLayout(verticalLayout);
    horizontalLayout_4->addWidget(pageSizeBox);
    verticalLayout_2->addLayout(horizontalLayout_4);

    // The chain covers each focusable control. cropView and pageSizeWidget are left out because
    // they take no focus, and the chain ends at the auto-crop check box.
    QWidget::setTabOrder(autoCropButton, cleanCropButton);
    QWidget::setTabOrder(cleanCropButton, prevButton);
    QWidget::setTabOrder(prevButton, previewButton);
    QWidget::setTabOrder(previewButton, nextButton);
    QWidget::setTabOrder(nextButton, rotateACWButton);
    QWidget::setTabOrder(rotateACWButton, rotateCWButton);
    QWidget::setTabOrder(rotateCWButton, widthBox);
    QWidget::setTabOrder(widthBox, heightBox);
    QWidget::setTabOrder(heightBox, autocropCheckBox);

    // Called last, because it writes to widgets and list items that must already exist.
    retranslateUi(dialog);
  }

  // Sets only texts, titles, shortcuts and suffixes, so it can run again after a language change.
  // It needs setupUi to have run first.
  void retranslateUi(QDialog* dialog) {
    dialog->setWindowTitle(tr("Dialog"));
    groupBox->setTitle(QString());
    label->setText(tr("Check the item below to enable auto cropping"));
    autocropCheckBox->setText(tr("Autocrop Document Image"));
    actionBar->setTitle(QString());
    pageSizeBox->setTitle(QString());
    // The key sequences go through tr as well, so a translation can change the shortcuts.
    prevButton->setShortcut(QKeySequence(tr("Ctrl+Left")));
    nextButton->setShortcut(QKeySequence(tr("Ctrl+Right")));
    wLabel->setText(tr("W:"));
    hLabel->setText(tr("H:"));
    widthBox->setSuffix(tr(" mm"));
    heightBox->setSuffix(tr(" mm"));
    // Index order fixes the strip's order: 0 is "Auto" and 6 is "Custom". Each item then shows its
    // translated name.
    const char* const formats[] = {"Auto", "A3", "A4", "A5", "BC", "B5", "Custom"};
    for (int i = 0; i < 7; ++i) pageSizeWidget->item(i)->setText(tr(formats[i]));
  }

 private:
  // Uses the context "EditDialog", the same context Qt gives the tr() of a QObject class named
  // EditDialog. The form and the dialog therefore share one set of translations.
  static QString tr(const char* text) { return QCoreApplication::translate("EditDialog", text); }

  // A minimum of 36x36 matches the fixed size of the prev and next buttons. Auto-raise draws the
  // button frame only under the mouse.
  static QToolButton* toolButton(QWidget* parent, const char* name, const char* icon) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromUtf8(name));
    button->setMinimumSize(36, 36);
    button->setIcon(QIcon(QString::fromUtf8(icon)));
    button->setIconSize(QSize(28, 28));
    button->setAutoRaise(true);
    return button;
  }

  // The range of 0 to 999 bounds the millimetre values the user can type; 0 is a valid value and
  // is where each field starts.
  static QSpinBox* sizeBox(QWidget* parent, const char* name) {
    auto* box = new QSpinBox(parent);
    box->setObjectName(QString::fromUtf8(name));
    box->setMinimumWidth(60);
    box->setRange(0, 999);
    box->setValue(0);
    return box;
  }
};

}  // namespace Ui
