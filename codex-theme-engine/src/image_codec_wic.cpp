// The image codec of the Windows build, over the Windows Imaging Component.
// The header is read and checked first: WIC's decoders size their buffers
// from it, and some decode the whole picture as soon as they are created.
// WebP decodes where the system has WIC's WebP decoder (an optional part of
// Windows); elsewhere the refusal says what is missing.

#include <windows.h>
#include <wincodec.h>

#include <fmt/format.h>

#include "codex-theme-engine/src/image.h"
#include "codex-theme-engine/src/image_header.h"

namespace tvq::theme {

namespace {

// Owns one COM reference and releases it on destruction, so the early error returns below drop
// what they had acquired. It cannot be copied: two owners without an AddRef would release the same
// reference twice.
template <typename T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  T* operator->() const { return pointer_; }
  T* get() const { return pointer_; }
  // Gives a creating call the slot for its already counted reference. What the slot held before is
  // not released, so pass it only while the pointer is still null, as each caller here does.
  T** out() { return &pointer_; }

 private:
  T* pointer_ = nullptr;
};

// Each call joins COM on its own thread and leaves only what it joined: the
// codec runs on command and worker threads alike.
class ComApartment {
 public:
  ComApartment() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() {
    // S_FALSE, given when the thread had already joined, is a success too and needs its own
    // CoUninitialize. A thread that runs in the other mode gets a failure code: nothing was joined
    // then, and leaving would undo somebody else's join. The codec carries on with the COM already
    // there.
    if (SUCCEEDED(result_)) CoUninitialize();
  }

 private:
  HRESULT result_;
};

std::string failure(std::string_view step, HRESULT hr) {
  // HRESULT is signed and failures are negative, so the cast keeps the familiar form: E_FAIL
  // prints as 0x80004005, not as a minus number.
  return fmt::format("{} failed (HRESULT 0x{:08x})", step, static_cast<std::uint32_t>(hr));
}

// Needs COM running on this thread, so the caller creates its ComApartment first.
std::expected<void, std::string> make_factory(Com<IWICImagingFactory>& factory) {
  const HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWICImagingFactory, reinterpret_cast<void**>(factory.out()));
  if (FAILED(hr)) return std::unexpected(failure("starting the Windows Imaging Component", hr));
  return {};
}

// Adobe's inversion is undone by WIC's decoder: these are plain CMYK values.
void cmyk_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i, cmyk += 4, rgb += 3) {
    const unsigned k = 255u - cmyk[3];
    // Light left by the ink times light left by black, with 127 added to round to the nearest
    // value. Ink 55 and black 105 give 200 * 150 = 30000, then 30127 / 255 = 118.
    for (int c = 0; c < 3; ++c) rgb[c] = static_cast<std::uint8_t>(((255u - cmyk[c]) * k + 127) / 255);
  }
}

// Produces tightly packed RGB or RGBA rows. Buffers and strides are computed from the header, not
// from the frame, so the two sizes must already agree; decode compares them before calling.
std::expected<Image, std::string> copy_pixels(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame,
                                              const ImageHeader& header) {
  Image image{header.width, header.height, static_cast<std::uint8_t>(header.has_alpha ? 4 : 3), {}};
  const std::size_t pixels = std::size_t{header.width} * header.height;
  WICPixelFormatGUID format{};
  if (HRESULT hr = frame->GetPixelFormat(&format); FAILED(hr)) return std::unexpected(failure("reading the pixel format", hr));
  // Both paths below fetch four bytes a pixel, CMYK or BGRA, so one buffer and one stride serve
  // them: a row of 100 pixels takes 400 bytes, without padding.
  std::vector<std::uint8_t> raw(pixels * 4);
  const UINT stride = header.width * 4;
  if (IsEqualGUID(format, GUID_WICPixelFormat32bppCMYK)) {
    if (HRESULT hr = frame->CopyPixels(nullptr, stride, static_cast<UINT>(raw.size()), raw.data()); FAILED(hr)) {
      return std::unexpected(failure("decoding the image", hr));
    }
    // The fourth byte was ink, not transparency, so the result has three channels whatever the
    // header said.
    image.channels = 3;
    image.pixels.resize(pixels * 3);
    cmyk_to_rgb(raw.data(), image.pixels.data(), pixels);
    return image;
  }
  Com<IWICFormatConverter> converter;
  if (HRESULT hr = factory->CreateFormatConverter(converter.out()); FAILED(hr)) {
    return std::unexpected(failure("starting the pixel converter", hr));
  }
  // This only ties the converter to the frame; the pixels are pulled through it by CopyPixels
  // below.
  if (HRESULT hr = converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                         WICBitmapPaletteTypeCustom);
      FAILED(hr)) {
    return std::unexpected(failure("converting the pixels", hr));
  }
  if (HRESULT hr = converter->CopyPixels(nullptr, stride, static_cast<UINT>(raw.size()), raw.data()); FAILED(hr)) {
    return std::unexpected(failure("decoding the image", hr));
  }
  image.pixels.resize(pixels * image.channels);
  std::uint8_t* out = image.pixels.data();
  for (std::size_t i = 0; i < pixels; ++i, out += image.channels) {
    const std::uint8_t* bgra = &raw[i * 4];
    // WIC delivers blue first and Image holds red first. With three channels the alpha byte is
    // left behind.
    out[0] = bgra[2];
    out[1] = bgra[1];
    out[2] = bgra[0];
    if (image.channels == 4) out[3] = bgra[3];
  }
  return image;
}

std::expected<Image, std::string> decode(std::span<const std::uint8_t> data) {
  auto header = read_image_header(data);
  if (!header) return std::unexpected(std::move(header.error()));
  // Declared before the COM pointers so that it is destroyed after them: their Release calls must
  // come before CoUninitialize.
  ComApartment apartment;
  Com<IWICImagingFactory> factory;
  if (auto made = make_factory(factory); !made) return std::unexpected(std::move(made.error()));
  Com<IWICStream> stream;
  if (HRESULT hr = factory->CreateStream(stream.out()); FAILED(hr)) return std::unexpected(failure("opening the image", hr));
  // The stream reads the caller's bytes in place, so they must outlive the decoder and the frame.
  // They do, as all of these are released before decode returns. The const_cast only satisfies the
  // signature.
  if (HRESULT hr = stream->InitializeFromMemory(const_cast<BYTE*>(data.data()), static_cast<DWORD>(data.size()));
      FAILED(hr)) {
    return std::unexpected(failure("opening the image", hr));
  }
  Com<IWICBitmapDecoder> decoder;
  if (HRESULT hr = factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                    decoder.out());
      FAILED(hr)) {
    // The header has already shown the data to be WebP, so a missing component means the optional
    // decoder. For other formats the same code stays a plain failure.
    if (header->format == ImageFormat::webp && hr == WINCODEC_ERR_COMPONENTNOTFOUND) {
      return std::unexpected(std::string(
          "WebP images cannot be decoded on this system: Windows has no WebP decoder installed (the WebP Image "
          "Extension adds one)"));
    }
    return std::unexpected(failure("reading the image", hr));
  }
  Com<IWICBitmapFrameDecode> frame;
  if (HRESULT hr = decoder->GetFrame(0, frame.out()); FAILED(hr)) return std::unexpected(failure("reading the image", hr));
  UINT width = 0;
  UINT height = 0;
  if (HRESULT hr = frame->GetSize(&width, &height); FAILED(hr)) return std::unexpected(failure("reading the image size", hr));
  // The decoder must agree with the header that was checked.
  if (width != header->width || height != header->height) {
    return std::unexpected(fmt::format("image size {}x{} differs from its header's {}x{}", width, height,
                                       header->width, header->height));
  }
  return copy_pixels(factory.get(), frame.get(), *header);
}

// Follows the order WIC requires: bind the encoder to the stream, create the frame, write its
// options, initialise it with them, set size and format, write the rows, commit. The encoder and
// frame are released on return, before encode_jpeg reads the stream.
std::expected<void, std::string> write_jpeg(IWICImagingFactory* factory, IStream* stream, const Image& image,
                                            int quality) {
  Com<IWICBitmapEncoder> encoder;
  if (HRESULT hr = factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, encoder.out()); FAILED(hr)) {
    return std::unexpected(failure("starting the JPEG encoder", hr));
  }
  if (HRESULT hr = encoder->Initialize(stream, WICBitmapEncoderNoCache); FAILED(hr)) {
    return std::unexpected(failure("starting the JPEG encoder", hr));
  }
  Com<IWICBitmapFrameEncode> frame;
  Com<IPropertyBag2> options;
  if (HRESULT hr = encoder->CreateNewFrame(frame.out(), options.out()); FAILED(hr)) {
    return std::unexpected(failure("starting the JPEG frame", hr));
  }
  PROPBAG2 option{};
  option.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_R4;
  // WIC takes ImageQuality as a float from 0 to 1, so 85 becomes 0.85; the VT_R4 tag must match
  // the member that is filled.
  value.fltVal = static_cast<float>(quality) / 100.0f;
  if (HRESULT hr = options->Write(1, &option, &value); FAILED(hr)) return std::unexpected(failure("setting the JPEG quality", hr));
  if (HRESULT hr = frame->Initialize(options.get()); FAILED(hr)) return std::unexpected(failure("starting the JPEG frame", hr));
  if (HRESULT hr = frame->SetSize(image.width, image.height); FAILED(hr)) return std::unexpected(failure("sizing the JPEG", hr));
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  // SetPixelFormat may succeed and write back another format, the nearest one the encoder
  // supports. Without the comparison, the BGR rows below could be taken for a different layout.
  if (HRESULT hr = frame->SetPixelFormat(&format); FAILED(hr) || !IsEqualGUID(format, GUID_WICPixelFormat24bppBGR)) {
    return std::unexpected(std::string("the JPEG encoder does not take 24-bit pixels"));
  }
  // Red, green and blue only; alpha is dropped, not blended.
  const std::size_t stride = std::size_t{image.width} * 3;
  std::vector<std::uint8_t> bgr(stride * image.height);
  const std::uint8_t* in = image.pixels.data();
  for (std::size_t i = 0; i < std::size_t{image.width} * image.height; ++i, in += image.channels) {
    bgr[i * 3] = in[2];
    bgr[i * 3 + 1] = in[1];
    bgr[i * 3 + 2] = in[0];
  }
  if (HRESULT hr = frame->WritePixels(image.height, static_cast<UINT>(stride), static_cast<UINT>(bgr.size()), bgr.data());
      FAILED(hr)) {
    return std::unexpected(failure("encoding the JPEG", hr));
  }
  if (HRESULT hr = frame->Commit(); FAILED(hr)) return std::unexpected(failure("encoding the JPEG", hr));
  // The frame is committed first, then the encoder; only after both is the JPEG in the stream
  // complete.
  if (HRESULT hr = encoder->Commit(); FAILED(hr)) return std::unexpected(failure("encoding the JPEG", hr));
  return {};
}

std::expected<std::string, std::string> encode_jpeg(const Image& image, int quality) {
  if (auto refusal = jpeg_encode_refusal(image, quality); !refusal.empty()) return std::unexpected(std::move(refusal));
  ComApartment apartment;
  Com<IWICImagingFactory> factory;
  if (auto made = make_factory(factory); !made) return std::unexpected(std::move(made.error()));
  Com<IStream> stream;
  // TRUE lets the stream free its memory on its last release, so there is no GlobalFree here and
  // the bytes must be copied out while the stream lives.
  if (HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.out()); FAILED(hr)) {
    return std::unexpected(failure("making room for the JPEG", hr));
  }
  if (auto written = write_jpeg(factory.get(), stream.get(), image, quality); !written) {
    return std::unexpected(std::move(written.error()));
  }
  // The length comes from the stream, since the memory block behind it can be larger than what was
  // written.
  STATSTG stat{};
  if (HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME); FAILED(hr)) return std::unexpected(failure("reading the JPEG", hr));
  HGLOBAL memory = nullptr;
  if (HRESULT hr = GetHGlobalFromStream(stream.get(), &memory); FAILED(hr)) {
    return std::unexpected(failure("reading the JPEG", hr));
  }
  const auto* bytes = static_cast<const char*>(GlobalLock(memory));
  if (bytes == nullptr) return std::unexpected(std::string("reading the JPEG failed"));
  std::string jpeg(bytes, static_cast<std::size_t>(stat.cbSize.QuadPart));
  GlobalUnlock(memory);
  return jpeg;
}

}  // namespace

const ImageCodec& system_image_codec() {
  static const ImageCodec codec{decode, encode_jpeg};
  return codec;
}

}  // namespace tvq::theme
