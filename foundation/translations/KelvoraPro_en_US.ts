<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>Generic</name>
    <message>
        <source>1.Common</source>
        <translation>Common</translation>
    </message>
    <message>
        <source>2.DataProcessing</source>
        <translation>Data processing</translation>
    </message>
    <message>
        <source>3.UI</source>
        <translation>Interface</translation>
    </message>
    <message>
        <source>4.Meditation</source>
        <translation>Meditation</translation>
    </message>
    <message>
        <source>5.Concentration</source>
        <translation>Concentration</translation>
    </message>
    <message>
        <source>6.VirtualDevices</source>
        <translation>Virtual devices</translation>
    </message>
    <message>
        <source>VirtualDevices</source>
        <translation>Virtual devices</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>StartWithWindows</source>
        <translation>Start with Windows</translation>
    </message>
    <message>
        <source>StartDeviceSearchOnStartup</source>
        <translation>Search for devices on start-up</translation>
    </message>
    <message>
        <source>AdvancedSettings</source>
        <translation>Advanced settings</translation>
    </message>
    <message>
        <source>HPF</source>
        <translation>High pass filter</translation>
    </message>
    <message>
        <source>LPF</source>
        <translation>Low pass filter</translation>
    </message>
    <message>
        <source>BSF</source>
        <translation>Band stop filter</translation>
    </message>
    <message>
        <source>BSF2</source>
        <translation>Secondary band stop filter</translation>
    </message>
    <message>
        <source>HPFOrder</source>
        <translation>High pass filter order</translation>
    </message>
    <message>
        <source>LPFOrder</source>
        <translation>Low pass filter order</translation>
    </message>
    <message>
        <source>UseFIR</source>
        <translation>Use cascade filters</translation>
    </message>
    <message>
        <source>FullScreen</source>
        <translation>Full screen</translation>
    </message>
    <message>
        <source>VisualYScale</source>
        <translation>Amplitude scale</translation>
    </message>
    <message>
        <source>VisualXSeconds</source>
        <translation>Time scale</translation>
    </message>
    <message>
        <source>VisualYOfflineScaleMKVPerMM</source>
        <translation>Amplitude scale of records</translation>
    </message>
    <message>
        <source>VisualXOfflineMMPerSecond</source>
        <translation>Time scale of records</translation>
    </message>
    <message>
        <source>VisualAntialiasing</source>
        <translation>Antialiasing</translation>
    </message>
    <message>
        <source>VisualRawGraphicMode</source>
        <translation>Raw graphics mode</translation>
    </message>
    <message>
        <source>CheckForNewVersion</source>
        <translation>Check for new versions</translation>
    </message>
    <message>
        <source>ForcedVersionCheck</source>
        <translation>Show new version message</translation>
    </message>
    <message>
        <source>DeviceDebug</source>
        <translation>Virtual devices</translation>
    </message>
    <message>
        <source>RecordRawEDFAlongside</source>
        <translation>Record raw EDF alongside</translation>
    </message>
    <message>
        <source>AllowCustomMontage</source>
        <translation>Allow custom montages</translation>
    </message>
    <message>
        <source>ServiceAppMode</source>
        <translation>Service mode</translation>
    </message>
    <message>
        <source>SyncRecords</source>
        <translation>Synchronise records</translation>
    </message>
    <message>
        <source>MeditationChannels</source>
        <translation>Meditation channels</translation>
    </message>
    <message>
        <source>MeditationLowThresholdHistory</source>
        <translation>Meditation low threshold history</translation>
    </message>
    <message>
        <source>MeditationTopThresholdHistory</source>
        <translation>Meditation top threshold history</translation>
    </message>
    <message>
        <source>MeditationSmoothing</source>
        <translation>Meditation smoothing</translation>
    </message>
    <message>
        <source>MeditationLimitTo100</source>
        <translation>Limit meditation to 100</translation>
    </message>
    <message>
        <source>MeditationMinFrequency</source>
        <translation>Meditation lowest frequency</translation>
    </message>
    <message>
        <source>MeditationMaxFrequency</source>
        <translation>Meditation highest frequency</translation>
    </message>
    <message>
        <source>ConcentrationChannels</source>
        <translation>Concentration channels</translation>
    </message>
    <message>
        <source>ConcentrationLowThresholdHistory</source>
        <translation>Concentration low threshold history</translation>
    </message>
    <message>
        <source>ConcentrationTopThresholdHistory</source>
        <translation>Concentration top threshold history</translation>
    </message>
    <message>
        <source>ConcentrationSmoothing</source>
        <translation>Concentration smoothing</translation>
    </message>
    <message>
        <source>ConcentrationLimitTo100</source>
        <translation>Limit concentration to 100</translation>
    </message>
    <message>
        <source>SpectrumWindowSizeSeconds</source>
        <translation>Spectrum window</translation>
    </message>
    <message>
        <source>SpectrumWindowOverlapSeconds</source>
        <translation>Spectrum window step</translation>
    </message>
    <message>
        <source>SpectrumHammingWindowPercent</source>
        <translation>Hamming window share</translation>
    </message>
    <message>
        <source>TessarineServer</source>
        <translation>Cloud page address</translation>
    </message>
    <message>
        <source>AllowMultipleDevices</source>
        <translation>Allow several devices</translation>
    </message>
    <message>
        <source>MultipleDevices</source>
        <translation>Number of devices</translation>
    </message>
    <message>
        <source>MentalStatesMax</source>
        <translation>Largest number of mental states</translation>
    </message>
    <message>
        <source>SignalType</source>
        <translation>Signal type</translation>
    </message>
    <message>
        <source>GeneratorECGbpm</source>
        <translation>Heart rate</translation>
    </message>
    <message>
        <source>GeneratorECGHRV</source>
        <translation>Heart rate variability</translation>
    </message>
    <message>
        <source>GeneratorSamplingRate</source>
        <translation>Sampling rate</translation>
    </message>
    <message>
        <source>GeneratorBaseFrequency</source>
        <translation>Base frequency</translation>
    </message>
    <message>
        <source>GeneratorSecondFrequency</source>
        <translation>Second frequency</translation>
    </message>
    <message>
        <source>GeneratorAmplitude</source>
        <translation>Amplitude</translation>
    </message>
    <message>
        <source>GeneratorFrequencyIncrement</source>
        <translation>Frequency increment per channel</translation>
    </message>
    <message>
        <source>GeneratorChannelNames</source>
        <translation>Channel names</translation>
    </message>
    <message>
        <source>EDFPath</source>
        <translation>EDF file</translation>
    </message>
    <message>
        <source> уже запущено.</source>
        <translation> is already running.</translation>
    </message>
    <message>
        <source>Automontage</source>
        <translation>Automontage</translation>
    </message>
    <message>
        <source>Band stop filter</source>
        <translation>Band stop filter</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Cannot start because</source>
        <translation>Cannot start because</translation>
    </message>
    <message>
        <source>High pass filter</source>
        <translation>High pass filter</translation>
    </message>
    <message>
        <source>Hz</source>
        <translation>Hz</translation>
    </message>
    <message>
        <source>Low pass filter</source>
        <translation>Low pass filter</translation>
    </message>
    <message>
        <source>No</source>
        <translation>No</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>Ok</translation>
    </message>
    <message>
        <source>Secondary band stop filter</source>
        <translation>Secondary band stop filter</translation>
    </message>
    <message>
        <source>Updating UI</source>
        <translation>Updating UI</translation>
    </message>
    <message>
        <source>Updating music</source>
        <translation>Updating music</translation>
    </message>
    <message>
        <source>Updating noise</source>
        <translation>Updating noise</translation>
    </message>
    <message>
        <source>Updating slides</source>
        <translation>Updating slides</translation>
    </message>
    <message>
        <source>Updating video</source>
        <translation>Updating video</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>bpm</source>
        <translation>bpm</translation>
    </message>
    <message>
        <source>mkV/mm</source>
        <translation>µV/mm</translation>
    </message>
    <message>
        <source>mm/s</source>
        <translation>mm/s</translation>
    </message>
    <message>
        <source>s</source>
        <translation>s</translation>
    </message>
    <message>
        <source>these apps are already running</source>
        <translation>these apps are already running</translation>
    </message>
    <message>
        <source>this app is already running</source>
        <translation>this app is already running</translation>
    </message>
    <message>
        <source>uV</source>
        <translation>µV</translation>
    </message>
    <message>
        <source>µV</source>
        <translation>µV</translation>
    </message>
    <message>
        <source>Loading UI</source>
        <translation>Loading UI</translation>
    </message>
</context>
<context>
    <name>KelvoraLanguage</name>
    <message>
        <source>en_US</source>
        <translation>English</translation>
    </message>
    <message>
        <source>ru_RU</source>
        <translation>Русский</translation>
    </message>
</context>
<context>
    <name>GeneratorType</name>
    <message>
        <source>DoubleSine</source>
        <translation>Two sine waves sum</translation>
    </message>
    <message>
        <source>ModulatedSine</source>
        <translation>Modulated  sine</translation>
    </message>
    <message>
        <source>ECG</source>
        <translation>ECG</translation>
    </message>
    <message>
        <source>Meander</source>
        <translation>Meander</translation>
    </message>
    <message>
        <source>Random</source>
        <translation>Random</translation>
    </message>
    <message>
        <source>Saw</source>
        <translation>Saw</translation>
    </message>
    <message>
        <source>Sine</source>
        <translation>Sine</translation>
    </message>
</context>
<context>
    <name>Filesize</name>
    <message>
        <source>B</source>
        <translation>B</translation>
    </message>
    <message>
        <source>KB</source>
        <translation>KB</translation>
    </message>
    <message>
        <source>MB</source>
        <translation>MB</translation>
    </message>
    <message>
        <source>GB</source>
        <translation>GB</translation>
    </message>
    <message>
        <source>TB</source>
        <translation>TB</translation>
    </message>
</context>
<context>
    <name>KelvoraModel</name>
    <message>
        <source>We recommend to upgrade to version</source>
        <translation>We recommend to upgrade to version</translation>
    </message>
    <message>
        <source>Current version</source>
        <translation>Current version</translation>
    </message>
    <message>
        <source>is outdated.</source>
        <translation>is outdated.</translation>
    </message>
    <message>
        <source>Would you like to upgrade now?</source>
        <translation>Would you like to upgrade now?</translation>
    </message>
    <message>
        <source>New version</source>
        <translation>New version</translation>
    </message>
    <message>
        <source>Do not show this message again</source>
        <translation>Do not show this message again</translation>
    </message>
    <message>
        <source>Применить настройки, рекомендованные для версии</source>
        <translation>Apply the settings recommended for version</translation>
    </message>
    <message>
        <source>Рекомендованные настройки</source>
        <translation>Recommended settings</translation>
    </message>
    <message>
        <source>The processor</source>
        <translation>The processor</translation>
    </message>
    <message>
        <source>has benchmark index</source>
        <translation>has benchmark index</translation>
    </message>
    <message>
        <source>The least recommended benchmark index for CPUs is</source>
        <translation>The least recommended benchmark index for CPUs is</translation>
    </message>
    <message>
        <source>The graphics card</source>
        <translation>The graphics card</translation>
    </message>
    <message>
        <source>The least recommended benchmark index for GPUs is</source>
        <translation>The least recommended benchmark index for GPUs is</translation>
    </message>
    <message>
        <source>User experience on this equipment can be compromised.</source>
        <translation>User experience on this equipment can be compromised.</translation>
    </message>
    <message>
        <source>We suggest to upgrade your equipment or use another computer.</source>
        <translation>We suggest to upgrade your equipment or use another computer.</translation>
    </message>
    <message>
        <source>Equipment insufficient</source>
        <translation>Equipment insufficient</translation>
    </message>
</context>
<context>
    <name>BackEnd</name>
    <message>
        <source>Download</source>
        <translation>Download</translation>
    </message>
</context>
<context>
    <name>secondpage6</name>
    <message>
        <source>The user interface could not be loaded.</source>
        <translation>The user interface could not be loaded.</translation>
    </message>
    <message>
        <source>Restart the program; if this persists, check that nothing else uses port %1.</source>
        <translation>Restart the program; if this persists, check that nothing else uses port %1.</translation>
    </message>
    <message>
        <source>Failed to connect to the server</source>
        <translation>Failed to connect to the server</translation>
    </message>
    <message>
        <source>Check your internet connection</source>
        <translation>Check your internet connection</translation>
    </message>
    <message>
        <source>Reconnecting</source>
        <translation>Reconnecting</translation>
    </message>
    <message>
        <source>Return</source>
        <translation>Return</translation>
    </message>
    <message>
        <source>Loading</source>
        <translation>Loading</translation>
    </message>
</context>
<context>
    <name>EDFReader</name>
    <message>
        <source>Hz</source>
        <translation>Hz</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>Duration</translation>
    </message>
    <message>
        <source>Channels</source>
        <translation>Channels</translation>
    </message>
    <message>
        <source>Sampling rate</source>
        <translation>Sampling rate</translation>
    </message>
    <message>
        <source>Subject</source>
        <translation>Subject</translation>
    </message>
    <message>
        <source>Start time</source>
        <translation>Start time</translation>
    </message>
</context>
</TS>
