/*
 * Creates encoders as CAudioEncoder objects behind the AudioEncoder interface; the caller owns
 * each one and gives it back through destroy, which closes it before deleting it.
 */
#include <new>

#include "AudioEncoder.h"
#include "CAudioEncoder.h"
#include "Log.h"

AudioEncoderFactory::AudioEncoderFactory()
{
    startup();
}

AudioEncoderFactory::~AudioEncoderFactory()
{
    cleanup();
}

void AudioEncoderFactory::startup()
{
    CLog::setFallbackWriter(0);
}

void AudioEncoderFactory::cleanup()
{
    avformat_network_deinit();
}

AudioEncoder* AudioEncoderFactory::create(const char*)
{
    // A failed allocation of the object gives null instead of an exception.
    return new (std::nothrow) av::CAudioEncoder();
}

void AudioEncoderFactory::destroy(AudioEncoder* encoder)
{
    if (!encoder) return;
    encoder->closeEncoder();
    delete encoder;
}
