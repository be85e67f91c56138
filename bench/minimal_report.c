/* The reference for the report mode's cost: the library calls of one probe and their values
 * printed, with nothing else around them. "version" makes TestVersion's calls, "devices"
 * TestDeviceInfo's (four initialisations, the default host API's devices). */

#include <portaudio.h>

#include <stdio.h>
#include <string.h>

static void Version(void) {
    Pa_Initialize();
    printf("%d\n%s\n", Pa_GetVersion(), Pa_GetVersionText());
    Pa_Terminate();
}

static void Devices(void) {
    Pa_Initialize();
    printf("%d\n", Pa_GetDeviceCount());
    Pa_Terminate();
    Pa_Initialize();
    printf("%d\n", Pa_GetDefaultInputDevice());
    Pa_Terminate();
    Pa_Initialize();
    printf("%d\n", Pa_GetDefaultOutputDevice());
    Pa_Terminate();
    Pa_Initialize();
    PaHostApiIndex api = Pa_HostApiTypeIdToHostApiIndex(paDirectSound);
    const PaHostApiInfo* info = api >= 0 ? Pa_GetHostApiInfo(api) : NULL;
    if (info == NULL || info->deviceCount <= 0) {
        api = Pa_GetDefaultHostApi();
    }
    info = Pa_GetHostApiInfo(api);
    for (int n = 0; info != NULL && n < info->deviceCount; ++n) {
        const PaDeviceInfo* d = Pa_GetDeviceInfo(Pa_HostApiDeviceIndexToDeviceIndex(api, n));
        if (d != NULL) {
            printf("%d %s %d %d %d %d %.15g %.15g %.15g %.15g %.15g\n", n, d->name,
                   d->structVersion, d->hostApi, d->maxInputChannels, d->maxOutputChannels,
                   d->defaultLowInputLatency, d->defaultLowOutputLatency,
                   d->defaultHighInputLatency, d->defaultHighOutputLatency,
                   d->defaultSampleRate);
        }
    }
    Pa_Terminate();
}

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "version") == 0) {
        Version();
    } else if (argc == 2 && strcmp(argv[1], "devices") == 0) {
        Devices();
    } else {
        fprintf(stderr, "usage: %s version|devices\n", argv[0]);
        return 2;
    }
    return 0;
}
