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
</context>
</TS>
