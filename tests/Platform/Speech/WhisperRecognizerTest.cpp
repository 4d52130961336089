#include "Platform/Speech/WhisperRecognizer.h"
#include "support/SpeechSamples.h"
#include "support/TinyWhisperModel.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(WhisperRecognizerExplore, TinyModelRuns)
{
    QTemporaryDir dir;
    const QString model = dir.filePath("tiny.bin");
    ASSERT_TRUE(TinyWhisperModel::write(model));
    const QString wav = dir.filePath("speech.wav");
    ASSERT_TRUE(SpeechSamples::speak(wav, {"Um, so I think I think this is really great", "And then we went home"}, 1.5));
    QElapsedTimer t; t.start();
    auto r = WhisperRecognizer::load(model);
    qDebug() << "load ms" << t.restart();
    auto results = r->transcribeFile(wav);
    qDebug() << "transcribe ms" << t.restart() << "segments" << results.size();
    for (auto& res : results) {
        QStringList w;
        for (auto& x : res.allWords) w << QString("%1[%2-%3 p%4]").arg(x.text).arg(x.start).arg(x.end).arg(x.probability);
        qDebug().noquote() << w.join(" ");
    }
    const QString longWav = dir.filePath("long.wav");
    ASSERT_TRUE(SpeechSamples::writeTone(longWav, 120, 48000, 1, 440, 0.3));
    t.restart();
    results = r->transcribeFile(longWav);
    qDebug() << "2min ms" << t.restart() << "segments" << results.size();
    const QString silent = dir.filePath("silent.wav");
    ASSERT_TRUE(SpeechSamples::writeTone(silent, 10, 48000, 1, 440, 0));
    results = r->transcribeFile(silent);
    qDebug() << "silence ms" << t.restart() << "segments" << results.size();
}
