/*
 * Shows one chat picture in a frameless modal dialog. OpenImgViewForm creates a single viewer,
 * records it in imgViewForm, sets uid and umd5, and runs it with exec(). The first showEvent then
 * calls LoadImg, which picks and loads the picture through the ImgView.h helpers, sizes the window
 * to the picture and centres it in the work area. The picture is held in m_picture and drawn by
 * ImgViewPictureBox. rotorbtnClick turns it and downbtnClick writes it as a JPEG. Work-area edges,
 * the save dialog and the message boxes all go through m_services, and a shared WindowDragger lets
 * the user move the frameless window by the picture, the title bar or the caption.
 */
#include "messaging/chat/ImgViewForm.h"

#include "common/Files.h"
#include "common/Log.h"
#include "common/MessageBoxes.h"
#include "common/PageBridge.h"
#include "common/System.h"
#include "common/WinColor.h"
#include "messaging/chat/ImgView.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

// A QPointer becomes null by itself when the viewer is destroyed, so OpenImgViewForm treats a
// closed viewer as absent; the destructor also clears it.
QPointer<TimgViewForm> imgViewForm;

namespace {

// Height of both the title bar and its close button.
constexpr int kTitleHeight = 26;
// The bottom panel is this height plus one pixel for its top border line; resizeEvent centres the
// buttons in this height.
constexpr int kButtonBarHeight = 59;
// Passed to WinColor for both the style sheet's panel background and the picture box's fill.
constexpr int kPanelColor = 16119285;   // F5F5F5
constexpr int kTitleColor = 4208694;    // 363840

// Moves its window while the left button is held on the watched widget: through the
// window system where it offers that, else by following the mouse.
class WindowDragger : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        auto *w = qobject_cast<QWidget *>(watched);
        if (!w)
            return false;
        if (e->type() == QEvent::MouseButtonPress) {
            auto *m = static_cast<QMouseEvent *>(e);
            if (m->button() != Qt::LeftButton)
                return false;
            QWindow *handle = w->window()->windowHandle();
            // When the window system accepts startSystemMove it moves the window itself, so
            // m_dragging stays false and MouseMove does nothing. The filter follows the mouse only
            // when there is no native handle or the request is refused.
            m_dragging = !(handle && handle->startSystemMove());
            // The press position relative to the window's top-left, in global coordinates. A press
            // at (500,300) on a window at (400,250) gives (100,50), so a later move to (520,310)
            // places the window at (420,260).
            m_offset = m->globalPosition().toPoint() - w->window()->pos();
            // Every branch returns false, so the watched widget still receives the event.
            return false;
        }
        if (e->type() == QEvent::MouseMove && m_dragging) {
            auto *m = static_cast<QMouseEvent *>(e);
            // Moves only while the left button is still down, so a move after a missed release
            // does not drag.
            if (m->buttons() & Qt::LeftButton)
                w->window()->move(m->globalPosition().toPoint() - m_offset);
            return false;
        }
        if (e->type() == QEvent::MouseButtonRelease)
            m_dragging = false;
        return false;
    }

private:
    bool m_dragging = false;
    QPoint m_offset;
};

} // namespace

QString ViewerSaveFileName(QWidget *owner, const QString &title, const QString &startName, const QString &filter,
                           const QString &suffix)
{
    QFileDialog dialog(owner, title, startName, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(suffix);
    // Returns an empty string when the dialog is cancelled or nothing is selected. The default
    // suffix is added by the dialog when the typed name has none.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

QPushButton *ViewerIconButton(QWidget *parent, const QString &name, const QString &picture, const QString &hint)
{
    auto *b = new QPushButton(parent);
    b->setObjectName(name);
    b->setIconSize(QSize(40, 40));
    b->setFixedSize(44, 44);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setToolTip(hint);
    b->setAutoDefault(false);
    SetViewerButtonPicture(b, picture);
    return b;
}

void SetViewerButtonPicture(QPushButton *button, const QString &picture)
{
    button->setProperty("picture", picture);
    const QPixmap normal(QStringLiteral(":/img/%1@2x.png").arg(picture));
    // A disabled button shows its picture faded (the style's greyed copy of a dark
    // grey picture looks the same as the enabled one).
    QPixmap faded(normal.size());
    // Starts fully transparent, so only the picture's own pixels appear in the faded copy, at 30%
    // opacity.
    faded.fill(Qt::transparent);
    {
        // The painter lives in its own scope so that it ends painting on faded before the pixmap
        // is put into the icon.
        QPainter p(&faded);
        p.setOpacity(0.3);
        p.drawPixmap(0, 0, normal);
    }
    QIcon icon;
    icon.addPixmap(normal, QIcon::Normal);
    icon.addPixmap(faded, QIcon::Disabled);
    button->setIcon(icon);
}

// The picture area: the picture centred, scaled down (never up) to fit.
class ImgViewPictureBox : public QWidget
{
public:
    using QWidget::QWidget;

    void setPicture(const QImage &image)
    {
        m_image = image;
        update();
    }
    // Where the picture is drawn, in the box's coordinates.
    QRect pictureRect() const
    {
        if (m_image.isNull())
            return {};
        QSize s = m_image.size();
        // Scales only when either side exceeds the box. A 2000x1000 picture in an 800x600 box
        // becomes 800x400 at (0,100); a 300x200 picture stays 300x200 at (250,200).
        if (s.width() > width() || s.height() > height())
            s.scale(size(), Qt::KeepAspectRatio);
        return QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), WinColor(kPanelColor));
        if (m_image.isNull())
            return;
        // Smooths the scaling, since pictureRect may shrink the image.
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(pictureRect(), m_image);
    }

private:
    QImage m_image;
};

TimgViewForm::TimgViewForm(QWidget *owner, const ChatAccountContext &account)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint)
    , m_account(account)
{
    setObjectName(QStringLiteral("imgViewForm"));
    setWindowTitle(QStringLiteral("图片查看器"));
    // Returns the work area's right and bottom edges as a point; CentreInWorkArea and LoadImg read
    // it.
    m_services.workAreaEdges = [] { return QPoint(GetWorkAreaRight(), GetWorkAreaBottom()); };
    // A save dialog restricted to the jpg filter, with "jpg" as its default suffix.
    m_services.chooseSaveFile = [](QWidget *o, const QString &start) {
        return ViewerSaveFileName(o, QStringLiteral("保存图片"), start, QStringLiteral("Graphic Format (*.jpg)"),
                                  QStringLiteral("jpg"));
    };
    m_services.confirm = [](QWidget *o, const QString &title, const QString &text, int style) {
        return ShowConfirmBox(title, text, QStringLiteral("替换"), o, style);
    };
    m_services.infoBox = [](QWidget *o, const QString &title, const QString &text, int style) {
        ShowInfoBox(title, text, QStringLiteral("知道了"), o, style);
    };
    // resize comes after the layout exists. That size is the one kept when LoadImg finds no
    // picture.
    BuildLayout();
    resize(kImgViewMinWidth, kImgViewMinHeight);
}

TimgViewForm::~TimgViewForm()
{
    // Clears the global only while it still points at this viewer.
    if (imgViewForm == this)
        imgViewForm = nullptr;
}

void TimgViewForm::BuildLayout()
{
    // The selectors match the objectName values set below, so renaming an object drops its style.
    // %1 is the panel colour and %2 the title colour.
    setStyleSheet(QStringLiteral(
        "#imgViewForm { background: %1; font-family: \"微软雅黑\", \"Noto Sans CJK SC\"; font-size: 12px; }"
        "#titleBar { background: %2; }"
        "#caption { color: #ffffff; }"
        "#closeButton { color: #ffffff; border: none; background: transparent; font-size: 16px; }"
        "#closeButton:hover { background: #E81123; }"
        "#bottomPanel { background: %1; border-top: 1px solid #E1E5EC; }"
        "#btnPanel QPushButton { border: none; border-radius: 4px; }"
        "#btnPanel QPushButton:hover { background: #E6E8EC; }")
        .arg(WinColor(kPanelColor).name(), WinColor(kTitleColor).name()));

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    m_titleBar = new QFrame(this);
    m_titleBar->setObjectName(QStringLiteral("titleBar"));
    m_titleBar->setFixedHeight(kTitleHeight);
    auto *title = new QHBoxLayout(m_titleBar);
    title->setContentsMargins(10, 0, 0, 0);
    m_caption = new QLabel(windowTitle(), m_titleBar);
    m_caption->setObjectName(QStringLiteral("caption"));
    m_closeButton = new QPushButton(QStringLiteral("×"), m_titleBar);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->setFixedSize(36, kTitleHeight);
    m_closeButton->setAutoDefault(false);
    title->addWidget(m_caption, 1);
    title->addWidget(m_closeButton);
    // close() deletes the dialog when WA_DeleteOnClose is set, as OpenImgViewForm does.
    connect(m_closeButton, &QPushButton::clicked, this, &QWidget::close);

    m_Image1 = new ImgViewPictureBox(this);
    m_Image1->setObjectName(QStringLiteral("Image1"));
    m_Image1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The picture's context-menu entry runs the same slot as the save button.
    m_N1 = new QAction(QStringLiteral("保存图片"), m_Image1);
    m_N1->setObjectName(QStringLiteral("N1"));
    m_Image1->addAction(m_N1);
    m_Image1->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(m_N1, &QAction::triggered, this, &TimgViewForm::downbtnClick);

    // The 1-pixel line and the button bar: kImgViewChrome = title + line + bar.
    m_bottomPanel = new QFrame(this);
    m_bottomPanel->setObjectName(QStringLiteral("bottomPanel"));
    m_bottomPanel->setFixedHeight(kButtonBarHeight + 1);
    m_btnPanel = new QFrame(m_bottomPanel);
    m_btnPanel->setObjectName(QStringLiteral("btnPanel"));
    auto *buttons = new QHBoxLayout(m_btnPanel);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(24);
    m_rotorbtn = ViewerIconButton(m_btnPanel, QStringLiteral("rotorbtn"), QStringLiteral("rotor90"),
                            QStringLiteral("向右旋转90°"));
    m_downbtn = ViewerIconButton(m_btnPanel, QStringLiteral("downbtn"), QStringLiteral("down_bigico"),
                           QStringLiteral("保存图片"));
    buttons->addWidget(m_rotorbtn);
    buttons->addWidget(m_downbtn);
    // No layout places btnPanel inside bottomPanel, so it gets a fixed size (two 44-pixel buttons
    // plus 24 spacing, 112x44) and resizeEvent positions it by hand.
    m_btnPanel->setFixedSize(44 * 2 + 24, 44);
    connect(m_rotorbtn, &QPushButton::clicked, this, &TimgViewForm::rotorbtnClick);
    connect(m_downbtn, &QPushButton::clicked, this, &TimgViewForm::downbtnClick);

    root->addWidget(m_titleBar);
    root->addWidget(m_Image1, 1);
    root->addWidget(m_bottomPanel);

    // One filter object, owned by the dialog, serves all three widgets and shares its drag state
    // among them.
    auto *dragger = new WindowDragger(this);
    m_Image1->installEventFilter(dragger);
    m_titleBar->installEventFilter(dragger);
    m_caption->installEventFilter(dragger);
}

void TimgViewForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // m_shown limits the load to the first show. OpenImgViewForm sets uid and umd5 before exec, so
    // they are already in place when this runs.
    if (m_shown)
        return;
    m_shown = true;
    LoadImg(umd5, uid);
}

void TimgViewForm::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // btnPanel stays centred in the button bar.
    m_btnPanel->move((width() - m_btnPanel->width()) / 2, 1 + (kButtonBarHeight - m_btnPanel->height()) / 2);
}

void TimgViewForm::CentreInWorkArea()
{
    const QPoint edges = m_services.workAreaEdges();
    // Centres within 0 to the right and bottom edges. With edges (1920,1040) and an 800x600
    // window, the window goes to (560,220).
    move((edges.x() - width()) / 2, (edges.y() - height()) / 2);
}

void TimgViewForm::LoadImg(const QString &umd5Key, const QString &uidKey)
{
    // Centred first, so the window is placed even when no picture loads.
    CentreInWorkArea();
    // The candidate files come from the account, both keys and the template path; the result
    // carries the image and the file it was read from.
    const ImgViewPicture picture = LoadImgViewPicture(ImgViewCandidates(m_account, umd5Key, uidKey, TemplatePath()));
    if (picture.image.isNull())
        return;   // nothing to show: the window stays empty at its design size
    m_picture = picture.image;
    m_file = picture.file;
    const QPoint edges = m_services.workAreaEdges();
    // The size is derived from the picture size and the bottom and right edges. The window is
    // centred again because its size changed.
    resize(ImgViewWindowSize(m_picture.size(), edges.y(), edges.x()));
    CentreInWorkArea();
    m_Image1->setPicture(m_picture);
}

void TimgViewForm::rotorbtnClick()
{
    if (m_picture.isNull())
        return;
    // Turns 90 degrees clockwise on screen, so a 400x300 picture becomes 300x400 and four turns
    // bring it back. The turned image replaces m_picture, so a later save writes it as shown; the
    // window keeps its size and the box rescales.
    m_picture = m_picture.transformed(QTransform().rotate(90));
    m_Image1->setPicture(m_picture);
}

void TimgViewForm::downbtnClick()
{
    if (m_picture.isNull())
        return;
    // Suggests a file in the documents folder named after uid, or "picture" when uid is empty, for
    // example "<docdir>123.jpg".
    QString start = GetDocDir() + (uid.isEmpty() ? QStringLiteral("picture") : uid) + QStringLiteral(".jpg");
    QString target;
    for (;;) {
        const QString chosen = m_services.chooseSaveFile(this, start);
        if (chosen.isEmpty())
            return;
        // JpegSaveName may give a different name than the one chosen. The dialog has already
        // confirmed replacing the chosen name, so a second question is asked only when a
        // different, existing file would be written. Refusing reopens the dialog at that name.
        target = JpegSaveName(chosen);
        // The dialog asked about the name chosen; ask again when another name is written.
        if (target == chosen || !QFileInfo::exists(target)
            || m_services.confirm(this, QStringLiteral("请注意!"),
                                  QStringLiteral("“%1”已存在，要替换它吗？").arg(QFileInfo(target).fileName()), 3))
            break;
        start = target;
    }
    QString error;
    // A failed save is logged with the error and target path, then reported in a message box.
    if (!SaveAsJpeg(m_picture, target, &error)) {
        WriteLog(LogError, QStringLiteral("[MainPage1][imgView][save]") + error + QStringLiteral(": ") + target);
        m_services.infoBox(this, QStringLiteral("错误!"), QStringLiteral("图片保存失败！"), 1);
    }
}

void OpenImgViewForm(QWidget *owner, const ChatAccountContext &account, const QString &uid, const QString &umd5)
{
    // While a viewer is open, a new request only raises it; the new uid and umd5 are not used.
    if (imgViewForm) {
        imgViewForm->raise();
        imgViewForm->activateWindow();
        return;
    }
    auto *form = new TimgViewForm(owner, account);
    form->setAttribute(Qt::WA_DeleteOnClose);
    imgViewForm = form;
    form->uid = uid;
    form->umd5 = umd5;
    // exec blocks until the viewer closes. WA_DeleteOnClose then deletes it, and the QPointer
    // becomes null.
    form->exec();
}
