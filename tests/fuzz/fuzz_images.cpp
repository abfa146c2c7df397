// Code images and headers: a kernel or program image as read from a controller or a backup file, checked
// by every rule that reads it.

#include "FuzzTarget.h"
#include "SimController.h"
#include "hCodeMemory.h"
#include "uCodeImages.h"

namespace torvi::fuzz {

void SetUp() {
}

std::vector<Bytes> Seeds() {
    std::vector<Bytes> seeds;
    for (const sim::SimGeneration generation : {sim::SimGeneration::First, sim::SimGeneration::Second}) {
        sim::SimControllerConfig config;
        config.NAD = 2;
        config.Address = "127.0.0.2";
        config.Generation = generation;
        config.VariableCount = 20;
        config.KernelSize = 8 * 1024;
        config.ProgramCodeSize = 4 * 1024;
        const sim::SimController controller(config);
        seeds.push_back(controller.KernelImage());
        seeds.push_back(controller.ProgramImage());
    }
    return seeds;
}

} // namespace torvi::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    using namespace torvi;
    const fuzz::Bytes bytes(Data, Data + Size);
    const TMemoryStream image(bytes);

    (void)KernelHeaderPos(image);
    TKernelHeader kernelHeader{};
    ReadKernelHeaderFromStream(image, kernelHeader);
    (void)IsKernelHeaderValid(kernelHeader);
    (void)HasKernelHeader(image);
    (void)KernelChecksum(image);
    (void)VerifyKernelImage(image);

    TCodeHeaderShort shortHeader{};
    ReadCodeHeaderShortFromStream(image, shortHeader);
    (void)IsCodeHeaderValid(shortHeader);
    TCodeHeader codeHeader{};
    ReadCodeHeaderFromStream(image, codeHeader);
    (void)IsProgramLoaded(codeHeader.empty, codeHeader.magic);
    (void)HasCodeHeader(image);
    (void)ProgramChecksum(image, codeHeader.magic);
    (void)VerifyProgramImage(image);

    (void)TestKernelImage(image);
    (void)ProgramHeaderAddressOf(kernelHeader);
    // The program where the rules put it, and where its own file table says, or just behind it.
    const auto table = static_cast<std::uint32_t>(codeHeader.file_adr);
    for (const std::uint32_t address :
         {ProgramBaseAddressOld, 0x40000U, table, table - 200U, 0U, 0xFFFFFFFFU})
        (void)TestProgramImage(image, address);

    TMemoryStream a(bytes), b(bytes);
    (void)CompareKernelImages(a, b);
    TMemoryStream c(bytes), d(bytes);
    (void)CompareProgramImages(c, d);
    return 0;
}
