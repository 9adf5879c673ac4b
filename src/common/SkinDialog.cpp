/*
 * Builds a frameless dialog as a vertical column: a fixed-height title strip above a body that
 * takes the remaining height. The strip holds a caption and a close button in a row, plus an
 * optional picture label placed by hand beneath them. The dialog filters the strip's mouse events
 * to move the whole window while the left button is held, then passes each event on.
 */
#include "common/SkinDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

SkinDialog::SkinDialog(QWidget *owner, int titleHeight, const QColor &titleColor)
    : QDialog(owner ? owner->window() : nullptr, Qt::Dialog | Qt::FramelessWindowHint)
{
    // Lets style sheets paint the dialog's own background.
    setAttribute(Qt::WA_StyledBackground);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_titleBar = new QWidget(this);
    m_titleBar->setObjectName(QStringLiteral("SkinTitleBar"));
    m_titleBar->setFixedHeight(titleHeight);
    m_titleBar->setAttribute(Qt::WA_StyledBackground);
    m_titleBar->setStyleSheet(QStringLiteral("#SkinTitleBar { background: %1; }").arg(titleColor.name()));
    // Not added to the row layout, because setTitlePicture sets its geometry directly. It stays
    // hidden until then.
    m_picturePanel = new QLabel(m_titleBar);
    m_picturePanel->setObjectName(QStringLiteral("SkinTitlePicture"));
    m_picturePanel->hide();
    auto *row = new QHBoxLayout(m_titleBar);
    row->setContentsMargins(14, 0, 0, 0);
    row->setSpacing(0);
    m_caption = new QLabel(m_titleBar);
    m_caption->setObjectName(QStringLiteral("SkinCaption"));
    // Plain text, so a caption containing "<" is shown as written rather than read as markup.
    m_caption->setTextFormat(Qt::PlainText);
    m_caption->setStyleSheet(QStringLiteral("color: #FFFFFF; font-size: 14px; background: transparent;"));
    row->addWidget(m_caption, 1);
    m_close = new QPushButton(QStringLiteral("×"), m_titleBar);
    m_close->setObjectName(QStringLiteral("sysClose"));
    // Capped at 40 by 36: a 30-high strip gives 30 by 30, and a 50-high strip gives 40 by 36.
    m_close->setFixedSize(std::min(titleHeight, 40), std::min(titleHeight, 36));
    m_close->setCursor(Qt::PointingHandCursor);
    // With no default role and no focus, Enter pressed in the body cannot trigger the close
    // button.
    m_close->setAutoDefault(false);
    m_close->setFocusPolicy(Qt::NoFocus);
    m_close->setStyleSheet(QStringLiteral(
        "QPushButton { color: #FFFFFF; font-size: 20px; border: none; background: transparent; }"
        "QPushButton:hover { background: rgba(255, 255, 255, 50); }"));
    row->addWidget(m_close, 0, Qt::AlignTop);
    connect(m_close, &QPushButton::clicked, this, &QWidget::close);
    // The dialog sees the strip's mouse events here; eventFilter turns them into window moves.
    m_titleBar->installEventFilter(this);
    column->addWidget(m_titleBar);

    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("SkinBody"));
    column->addWidget(m_body, 1);
}

int SkinDialog::titleHeight() const
{
    return m_titleBar->height();
}

void SkinDialog::setTitlePicture(const QPixmap &picture)
{
    m_picture = picture;
    m_picturePanel->setPixmap(picture);
    // Sized to the picture's device-independent size, so a high-density pixmap covers the same
    // strip area as a normal one. A picture wider than the strip is clipped by it.
    m_picturePanel->setGeometry(QRect(QPoint(0, 0), picture.deviceIndependentSize().toSize()));
    // A null picture hides the panel and leaves the strip's own color showing.
    m_picturePanel->setVisible(!picture.isNull());
    // Kept beneath the caption and close button, which are its siblings in the strip.
    m_picturePanel->lower();
}

bool SkinDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_titleBar) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto *e = static_cast<QMouseEvent *>(event);
            if (e->button() == Qt::LeftButton) {
                m_dragging = true;
                // The cursor's offset from the frame's top-left corner is kept so the window does
                // not jump under the cursor when it moves.
                m_dragOffset = e->globalPosition().toPoint() - frameGeometry().topLeft();
            }
            break;
        }
        case QEvent::MouseMove:
            if (m_dragging)
                move(static_cast<QMouseEvent *>(event)->globalPosition().toPoint() - m_dragOffset);
            break;
        case QEvent::MouseButtonRelease:
            // The release of any button ends the drag.
            m_dragging = false;
            break;
        default:
            break;
        }
    }
    // The events are not consumed, so the strip still receives them.
    return QDialog::eventFilter(watched, event);
}
