#include "WriterMaker.h"

#include "MediaWriterFactory.h"

namespace av {

namespace {

class FactoryWriterMaker : public WriterMaker {
public:
    std::shared_ptr<MediaWriter> create(int format) override
    {
        MediaWriter* writer = MediaWriterFactory::create(static_cast<MediaFileFormat>(format));
        if (!writer)
            return nullptr;
        return std::shared_ptr<MediaWriter>(writer, &MediaWriterFactory::destroy);
    }
};

}  // namespace

std::shared_ptr<WriterMaker> WriterMaker::factory()
{
    static const std::shared_ptr<WriterMaker> maker = std::make_shared<FactoryWriterMaker>();
    return maker;
}

}  // namespace av
