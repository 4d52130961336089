#pragma once

#include <QWidget>
#include <functional>

class ElidedLabel;
class QLabel;

namespace InviteLinkText {
// What the invite views say while the session has only a local id.
QString unavailable();
} // namespace InviteLinkText
class QPushButton;
class RoundedBox;

// The floating card of the live session with the guest's invite link, a large copy button and
// a close button; copying and closing are left to the session screen.
class InvitePanel : public QWidget {
    Q_OBJECT
public:
    InvitePanel(const QString& inviteLink, std::function<void()> onCopy, std::function<void()> onDismiss,
                QWidget* parent = nullptr);

    void setInviteLink(const QString& link);
    QString inviteLink() const { return m_link; }
    // No guest can join (the session has only a local id): the card says why and offers no copy.
    void setUnavailable(bool unavailable);
    bool isUnavailable() const { return m_unavailable; }
    QLabel* unavailableLabel() const { return m_unavailableText; }
    // The session screen holds this true for a while after a copy.
    void setInviteCopied(bool copied);
    bool inviteCopied() const { return m_copied; }

    RoundedBox* copyButton() const { return m_copyButton; }
    QPushButton* closeButton() const { return m_close; }
    QString copyText() const;
    ElidedLabel* linkLabel() const { return m_linkLabel; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();

    QString m_link;
    bool m_copied = false;
    bool m_unavailable = false;
    std::function<void()> m_onCopy;
    std::function<void()> m_onDismiss;
    ElidedLabel* m_linkLabel;
    QLabel* m_unavailableText;
    QWidget* m_divider;
    RoundedBox* m_copyButton;
    QLabel* m_copyIcon;
    QLabel* m_copyText;
    QPushButton* m_close;
};

// Holds the invite card and paints the card's shadow (black at 0.4, radius 20, 8 points down)
// around it from an image made once per size. The shadow is no graphics effect: a fade on the
// frame keeps it, and the camera repainting under the card costs no blur.
class CardShadowFrame : public QWidget {
    Q_OBJECT
public:
    // How far the shadow reaches beyond the card; below, only to where the control bar starts.
    static QMargins shadowRoom() { return {20, 12, 20, 16}; }

    explicit CardShadowFrame(QWidget* card, QWidget* parent = nullptr);
    // Puts the card at `cardRect` (in the parent's coordinates) and the frame around it.
    void place(const QRect& cardRect);
    // The shadow as painted (premultiplied black with the blurred coverage), for tests.
    QImage shadowImage() const { return m_shadow; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void makeShadow(qreal devicePixelRatio);

    QWidget* m_card;
    QImage m_shadow;
    QSize m_madeFor;
    qreal m_madeAtRatio = 0;
};

// The green room's invite block: caption, the link with a small "Copy" button, and a hint.
// A copy puts exactly the link on the clipboard and shows "Copied" for `copiedMs`, each copy
// timing its own reset.
class InviteLinkSection : public QWidget {
    Q_OBJECT
public:
    explicit InviteLinkSection(const QString& inviteLink, int copiedMs = 2000, QWidget* parent = nullptr);

    void setInviteLink(const QString& link);
    QString inviteLink() const { return m_link; }
    bool linkCopied() const { return m_copied; }
    // Copies the link; does nothing while unavailable.
    void copy();
    void setUnavailable(bool unavailable);
    bool isUnavailable() const { return m_unavailable; }
    QLabel* unavailableLabel() const { return m_unavailableText; }

    RoundedBox* copyButton() const { return m_copyButton; }
    QString copyText() const;
    ElidedLabel* linkLabel() const { return m_linkLabel; }

signals:
    void linkCopiedChanged(bool copied);

private:
    void setLinkCopied(bool copied);

    QString m_link;
    int m_copiedMs;
    bool m_copied = false;
    bool m_unavailable = false;
    ElidedLabel* m_linkLabel;
    QLabel* m_unavailableText;
    QLabel* m_hint;
    RoundedBox* m_copyButton;
    QLabel* m_copyIcon;
    QLabel* m_copyText;
};
