#pragma once

#include <QObject>

// The teleprompter's four stored settings ("teleprompter.scrollSpeed", ".fontSize", ".opacity",
// ".largeTextMode"), shared by every view: a change shows everywhere at once; the settings file
// follows on a short pause, on commit() (a slider's release) and at exit.
class TeleprompterSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(double scrollSpeed READ scrollSpeed WRITE setScrollSpeed NOTIFY scrollSpeedChanged)
    Q_PROPERTY(double fontSize READ fontSize WRITE setFontSize NOTIFY fontSizeChanged)
    Q_PROPERTY(double opacity READ opacity WRITE setOpacity NOTIFY opacityChanged)
    Q_PROPERTY(bool largeTextMode READ largeTextMode WRITE setLargeTextMode NOTIFY largeTextModeChanged)
public:
    static constexpr double defaultScrollSpeed = 2.0;
    static constexpr double defaultFontSize = 28.0;
    static constexpr double defaultOpacity = 0.35;

    static TeleprompterSettings& shared();

    double scrollSpeed() const { return m_scrollSpeed; }
    double fontSize() const { return m_fontSize; }
    double opacity() const { return m_opacity; }
    bool largeTextMode() const { return m_largeTextMode; }
    void setScrollSpeed(double value);
    void setFontSize(double value);
    void setOpacity(double value);
    void setLargeTextMode(bool value);

    // Writes the settings file now.
    void commit();
    // Reads the stored values again (tests, after changing the file behind our back).
    void reload();

    // Value texts shared by the side pane and the script panel: "%.0fx", whole "pt", whole "%".
    static QString speedText(double speed);
    static QString sizeText(double size);
    static QString dimText(double opacity);

signals:
    void scrollSpeedChanged();
    void fontSizeChanged();
    void opacityChanged();
    void largeTextModeChanged();
    void changed();

private:
    TeleprompterSettings();
    void store(const char* key, const QVariant& value);
    // Sets, stores and announces one value; an equal value changes nothing.
    template <typename T>
    void update(T& member, T value, const char* key, void (TeleprompterSettings::*signal)());

    double m_scrollSpeed = defaultScrollSpeed;
    double m_fontSize = defaultFontSize;
    double m_opacity = defaultOpacity;
    bool m_largeTextMode = false;
};
