import { createRoot } from 'react-dom/client'
import { HashRouter } from 'react-router'
import { AppRoutes } from './AppRoutes'
import './styles.css'

// No StrictMode: its doubled effects would send commands such as camera_show twice.
createRoot(document.getElementById('root')!).render(
  <HashRouter>
    <AppRoutes />
  </HashRouter>,
)
