import { Route, Routes } from 'react-router'
import { MainLayout } from './layout/MainLayout'
import { AboutScreen } from './screens/AboutScreen'
import { EditorScreen } from './screens/editor/EditorScreen'
import { HomeScreen } from './screens/home/HomeScreen'
import { RecordScreen } from './screens/record/RecordScreen'
import { RecordingsScreen } from './screens/recordings/RecordingsScreen'
import { SettingsScreen } from './screens/settings/SettingsScreen'
import { SharingScreen } from './screens/sharing/SharingScreen'
import { CameraScreen } from './screens/floating/CameraScreen'
import { ControlBarScreen } from './screens/floating/ControlBarScreen'
import { HighlightScreen } from './screens/floating/HighlightScreen'
import { PanelScreen } from './screens/floating/PanelScreen'
import { HelpScreen } from './screens/help/HelpScreen'

/** Every route of the page. The floating windows' screens stand alone; the main window's
 *  screens sit in MainLayout. Any other path draws nothing. */
export function AppRoutes() {
  return (
    <Routes>
      <Route path="/controle" element={<ControlBarScreen />} />
      <Route path="/painel" element={<PanelScreen />} />
      <Route path="/camera" element={<CameraScreen />} />
      <Route path="/destaque" element={<HighlightScreen />} />
      <Route element={<MainLayout />}>
        <Route path="/" element={<HomeScreen />} />
        <Route path="/gravar" element={<RecordScreen />} />
        <Route path="/gravacoes" element={<RecordingsScreen />} />
        <Route path="/editor" element={<EditorScreen />} />
        <Route path="/compartilhar" element={<SharingScreen />} />
        <Route path="/configuracoes" element={<SettingsScreen />} />
        <Route path="/ajuda" element={<HelpScreen />} />
        <Route path="/sobre" element={<AboutScreen />} />
      </Route>
      {/* Matches everything else so that the router has nothing to warn about; draws nothing. */}
      <Route path="*" element={null} />
    </Routes>
  )
}
